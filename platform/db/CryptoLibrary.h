#pragma once

// OpenSSL's libcrypto for the connection guard's certificate checks, opened when the first check needs it rather
// than when the program starts: libcrypto is a large library whose loading every start of the programs would pay
// (some milliseconds), while only a connection that must be encrypted uses it.
//
// The functions below are OpenSSL's own, with the same arguments and results. Call load() first: the functions
// may be used only after it succeeded.

#include <QString>

#include <openssl/evp.h>
#include <openssl/x509.h>
#include <openssl/x509_vfy.h>
#include <openssl/x509v3.h>

namespace Crypto {

// Opens libcrypto and runs its set-up once for the process (the configuration read); true when it is there.
// Otherwise problem (when given) gets the library's name and the loader's reason.
bool load(QString *problem = nullptr);

int EVP_Digest(const void *data, size_t count, unsigned char *md, unsigned int *size, const EVP_MD *type, ENGINE *impl);
const EVP_MD *EVP_sha256();

X509 *d2i_X509(X509 **out, const unsigned char **in, long length);
void X509_free(X509 *certificate);
const char *X509_verify_cert_error_string(long error);

// sk_X509_new_null, sk_X509_push and sk_X509_free (macros in OpenSSL's headers).
STACK_OF(X509) * newCertificateStack();
int pushCertificate(STACK_OF(X509) * stack, X509 *certificate);
void freeCertificateStack(STACK_OF(X509) * stack);

const char *X509_get_default_cert_dir_env();
const char *X509_get_default_cert_file_env();
const char *X509_get_default_cert_dir();

X509_STORE *X509_STORE_new();
void X509_STORE_free(X509_STORE *store);
int X509_STORE_load_path(X509_STORE *store, const char *path);
int X509_STORE_load_file(X509_STORE *store, const char *file);

X509_STORE_CTX *X509_STORE_CTX_new();
void X509_STORE_CTX_free(X509_STORE_CTX *context);
int X509_STORE_CTX_init(X509_STORE_CTX *context, X509_STORE *store, X509 *target, STACK_OF(X509) * untrusted);
X509_VERIFY_PARAM *X509_STORE_CTX_get0_param(const X509_STORE_CTX *context);
int X509_STORE_CTX_get_error(const X509_STORE_CTX *context);
int X509_verify_cert(X509_STORE_CTX *context);

int X509_VERIFY_PARAM_set_purpose(X509_VERIFY_PARAM *parameters, int purpose);
int X509_VERIFY_PARAM_set1_host(X509_VERIFY_PARAM *parameters, const char *name, size_t length);
int X509_VERIFY_PARAM_set1_ip_asc(X509_VERIFY_PARAM *parameters, const char *address);

} // namespace Crypto
