/*
 * Opens libcrypto at run time and forwards a fixed set of its functions through a table of
 * pointers. The program needs no link-time reference to these functions, and a missing library
 * becomes a message instead of a failure to start. Crypto::load() must have returned true before
 * any other function of the namespace is called, since the forwarding functions use the table
 * without checking it. The table is filled once and stays unchanged for the rest of the process.
 */
#include "CryptoLibrary.h"

#include <openssl/crypto.h>
#include <openssl/opensslv.h>

#include <dlfcn.h>
#include <mutex>

namespace {

// The soname of the libcrypto the program was built against (the major version is the binary interface).
static_assert(OPENSSL_VERSION_MAJOR == 3, "built for libcrypto.so.3");
constexpr const char *LibraryName = "libcrypto.so.3";

// Each member takes its type from the OpenSSL headers, so a forwarding call with wrong arguments
// does not compile. decltype does not evaluate its operand and so creates no reference for the
// linker. A new entry also needs its find() line in open(), or its pointer stays null unnoticed.
struct Api
{
    decltype(&::OPENSSL_init_crypto) init_crypto;
    decltype(&::EVP_Digest) digest;
    decltype(&::EVP_sha256) sha256;
    decltype(&::d2i_X509) d2i_X509;
    decltype(&::X509_free) X509_free;
    decltype(&::X509_verify_cert_error_string) verify_cert_error_string;
    decltype(&::OPENSSL_sk_new_null) sk_new_null;
    decltype(&::OPENSSL_sk_push) sk_push;
    decltype(&::OPENSSL_sk_free) sk_free;
    decltype(&::X509_get_default_cert_dir_env) default_cert_dir_env;
    decltype(&::X509_get_default_cert_file_env) default_cert_file_env;
    decltype(&::X509_get_default_cert_dir) default_cert_dir;
    decltype(&::X509_STORE_new) store_new;
    decltype(&::X509_STORE_free) store_free;
    decltype(&::X509_STORE_load_path) store_load_path;
    decltype(&::X509_STORE_load_file) store_load_file;
    decltype(&::X509_STORE_CTX_new) ctx_new;
    decltype(&::X509_STORE_CTX_free) ctx_free;
    decltype(&::X509_STORE_CTX_init) ctx_init;
    decltype(&::X509_STORE_CTX_get0_param) ctx_get0_param;
    decltype(&::X509_STORE_CTX_get_error) ctx_get_error;
    decltype(&::X509_verify_cert) verify_cert;
    decltype(&::X509_VERIFY_PARAM_set_purpose) param_set_purpose;
    decltype(&::X509_VERIFY_PARAM_set1_host) param_set1_host;
    decltype(&::X509_VERIFY_PARAM_set1_ip_asc) param_set1_ip_asc;
};

// Stays all null unless the library and every symbol were found.
Api api {};
QString failure; // why libcrypto could not be opened, empty once it is

void open()
{
    // Never closed: OpenSSL keeps its global state for the life of the process.
    void *library = ::dlopen(LibraryName, RTLD_NOW | RTLD_LOCAL);
    // dlerror() hands out its text once and may return null, hence the fallback to "". The fixed
    // words of the message keep failure non-empty even then, and load() relies on that to report
    // the failure.
    const auto reason = [] {
        const char *text = ::dlerror();
        return QStringLiteral("de bibliotheek %1 kan niet geladen worden: %2")
            .arg(QLatin1String(LibraryName), QString::fromLocal8Bit(text ? text : ""));
    };
    if (!library) {
        failure = reason();
        return;
    }
    bool complete = true;
    // Looks up one symbol and notes a missing one without stopping. entry is a reference, so the
    // reference must be stripped from its type before it can serve as the pointer type of the
    // cast.
    const auto find = [&](auto &entry, const char *name) {
        void *address = ::dlsym(library, name);
        if (!address)
            complete = false;
        entry = reinterpret_cast<std::remove_reference_t<decltype(entry)>>(address);
    };
    // Filled apart from api, so that an incomplete set is never published.
    Api found {};
    find(found.init_crypto, "OPENSSL_init_crypto");
    find(found.digest, "EVP_Digest");
    find(found.sha256, "EVP_sha256");
    find(found.d2i_X509, "d2i_X509");
    find(found.X509_free, "X509_free");
    find(found.verify_cert_error_string, "X509_verify_cert_error_string");
    find(found.sk_new_null, "OPENSSL_sk_new_null");
    find(found.sk_push, "OPENSSL_sk_push");
    find(found.sk_free, "OPENSSL_sk_free");
    find(found.default_cert_dir_env, "X509_get_default_cert_dir_env");
    find(found.default_cert_file_env, "X509_get_default_cert_file_env");
    find(found.default_cert_dir, "X509_get_default_cert_dir");
    find(found.store_new, "X509_STORE_new");
    find(found.store_free, "X509_STORE_free");
    find(found.store_load_path, "X509_STORE_load_path");
    find(found.store_load_file, "X509_STORE_load_file");
    find(found.ctx_new, "X509_STORE_CTX_new");
    find(found.ctx_free, "X509_STORE_CTX_free");
    find(found.ctx_init, "X509_STORE_CTX_init");
    find(found.ctx_get0_param, "X509_STORE_CTX_get0_param");
    find(found.ctx_get_error, "X509_STORE_CTX_get_error");
    find(found.verify_cert, "X509_verify_cert");
    find(found.param_set_purpose, "X509_VERIFY_PARAM_set_purpose");
    find(found.param_set1_host, "X509_VERIFY_PARAM_set1_host");
    find(found.param_set1_ip_asc, "X509_VERIFY_PARAM_set1_ip_asc");
    if (!complete) {
        failure = reason();
        return;
    }
    // Once per process, as OpenSSL itself would at its first use: its configuration file is read.
    found.init_crypto(OPENSSL_INIT_LOAD_CONFIG, nullptr);
    // Published last, after the initialisation call, which is why that call goes through found.
    api = found;
}

} // namespace

namespace Crypto {

// Concurrent first callers wait in call_once until open() has finished, after which failure and
// api can be read without a lock. A load that failed is not tried again; later calls return the
// same message. problem may be null and is left untouched on success.
bool load(QString *problem)
{
    static std::once_flag once;
    std::call_once(once, open);
    if (!failure.isEmpty() && problem)
        *problem = failure;
    return failure.isEmpty();
}

int EVP_Digest(const void *data, size_t count, unsigned char *md, unsigned int *size, const EVP_MD *type, ENGINE *impl)
{
    return api.digest(data, count, md, size, type, impl);
}

const EVP_MD *EVP_sha256()
{
    return api.sha256();
}

// OpenSSL moves *in past the bytes it has read, so a caller that still needs the start of the
// buffer must pass a copy of the pointer. The caller releases the certificate with X509_free().
X509 *d2i_X509(X509 **out, const unsigned char **in, long length)
{
    return api.d2i_X509(out, in, length);
}

void X509_free(X509 *certificate)
{
    api.X509_free(certificate);
}

const char *X509_verify_cert_error_string(long error)
{
    return api.verify_cert_error_string(error);
}

// The typed stack calls in OpenSSL's headers are wrappers round the untyped OPENSSL_sk functions,
// and those are what the library exports; hence the casts here and in the two functions below.
STACK_OF(X509) * newCertificateStack()
{
    return reinterpret_cast<STACK_OF(X509) *>(api.sk_new_null());
}

// Stores the pointer without taking a reference, so the certificate must outlive its use in the
// stack. The result is 0 on failure, otherwise the new number of elements.
int pushCertificate(STACK_OF(X509) * stack, X509 *certificate)
{
    return api.sk_push(reinterpret_cast<OPENSSL_STACK *>(stack), certificate);
}

// Frees the stack alone; the certificates in it still have to be released one by one.
void freeCertificateStack(STACK_OF(X509) * stack)
{
    api.sk_free(reinterpret_cast<OPENSSL_STACK *>(stack));
}

const char *X509_get_default_cert_dir_env()
{
    return api.default_cert_dir_env();
}

const char *X509_get_default_cert_file_env()
{
    return api.default_cert_file_env();
}

const char *X509_get_default_cert_dir()
{
    return api.default_cert_dir();
}

X509_STORE *X509_STORE_new()
{
    return api.store_new();
}

void X509_STORE_free(X509_STORE *store)
{
    api.store_free(store);
}

int X509_STORE_load_path(X509_STORE *store, const char *path)
{
    return api.store_load_path(store, path);
}

int X509_STORE_load_file(X509_STORE *store, const char *file)
{
    return api.store_load_file(store, file);
}

X509_STORE_CTX *X509_STORE_CTX_new()
{
    return api.ctx_new();
}

void X509_STORE_CTX_free(X509_STORE_CTX *context)
{
    api.ctx_free(context);
}

// Must come before the parameters are fetched or the chain is verified. The context borrows the
// store, the target and the stack, so they must outlive its use. Certificates in untrusted can
// help to build a chain but do not make it trusted.
int X509_STORE_CTX_init(X509_STORE_CTX *context, X509_STORE *store, X509 *target, STACK_OF(X509) * untrusted)
{
    return api.ctx_init(context, store, target, untrusted);
}

// The result belongs to the context and must not be freed by the caller.
X509_VERIFY_PARAM *X509_STORE_CTX_get0_param(const X509_STORE_CTX *context)
{
    return api.ctx_get0_param(context);
}

int X509_STORE_CTX_get_error(const X509_STORE_CTX *context)
{
    return api.ctx_get_error(context);
}

// 1 means verified, while 0 and negative values both mean it was not. Compare with 1 or test for a
// positive result, because a plain truth test would accept a negative one.
int X509_verify_cert(X509_STORE_CTX *context)
{
    return api.verify_cert(context);
}

int X509_VERIFY_PARAM_set_purpose(X509_VERIFY_PARAM *parameters, int purpose)
{
    return api.param_set_purpose(parameters, purpose);
}

// Like the purpose and the address, the name takes part only in a verification that starts after
// it was set. A length of 0 makes OpenSSL measure the name as a terminated string.
int X509_VERIFY_PARAM_set1_host(X509_VERIFY_PARAM *parameters, const char *name, size_t length)
{
    return api.param_set1_host(parameters, name, length);
}

// Returns 0 when the text is not an IP address, in which case no address check is set.
int X509_VERIFY_PARAM_set1_ip_asc(X509_VERIFY_PARAM *parameters, const char *address)
{
    return api.param_set1_ip_asc(parameters, address);
}

} // namespace Crypto
