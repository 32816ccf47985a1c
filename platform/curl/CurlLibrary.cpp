/*
 * Opens libcurl at run time and forwards calls to it through a table of function pointers. The
 * first wrapper called fills that table, resolving the symbols and running the global set-up;
 * later calls reuse it without another lookup. A failure on the way leaves no table behind and
 * reaches the caller of that wrapper as EMolvarError. The variadic functions cannot be forwarded
 * with their arguments, so their pointers are handed to the header's templates instead.
 */
#include "CurlLibrary.h"

#include "MolvarError.h"

#include <QString>

#include <dlfcn.h>

namespace {

// The soname of the libcurl the program was built against (the major version is the binary interface).
constexpr const char *LibraryName = "libcurl.so.4";

// decltype reads the signatures from curl's header without using the functions, so these fields
// create no link-time reference to libcurl.
struct Api
{
    decltype(&::curl_global_init) global_init;
    decltype(&::curl_easy_init) easy_init;
    decltype(&::curl_easy_cleanup) easy_cleanup;
    decltype(&::curl_easy_reset) easy_reset;
    decltype(&::curl_easy_strerror) easy_strerror;
    Curl::EasySetopt easy_setopt;
    Curl::EasyGetinfo easy_getinfo;
    decltype(&::curl_multi_init) multi_init;
    decltype(&::curl_multi_cleanup) multi_cleanup;
    decltype(&::curl_multi_add_handle) multi_add_handle;
    decltype(&::curl_multi_remove_handle) multi_remove_handle;
    decltype(&::curl_multi_perform) multi_perform;
    decltype(&::curl_multi_poll) multi_poll;
    decltype(&::curl_multi_wakeup) multi_wakeup;
    decltype(&::curl_multi_info_read) multi_info_read;
    decltype(&::curl_multi_strerror) multi_strerror;
    Curl::MultiSetopt multi_setopt;
    decltype(&::curl_slist_append) slist_append;
    decltype(&::curl_slist_free_all) slist_free_all;
    decltype(&::curl_version_info) version_info;
};

// A null reason is accepted and gives a message that ends after the colon.
[[noreturn]] void cannotLoad(const char *reason)
{
    throw EMolvarError(QStringLiteral("De bibliotheek %1 kan niet geladen worden: %2")
                           .arg(QLatin1String(LibraryName), QString::fromLocal8Bit(reason ? reason : "")));
}

Api load()
{
    // Never closed: libcurl keeps its global state for the life of the process.
    void *library = ::dlopen(LibraryName, RTLD_NOW | RTLD_LOCAL);
    if (!library)
        cannotLoad(::dlerror());
    // The cast takes its target type from the field, so a symbol name paired with the wrong field
    // still compiles and goes wrong only when called.
    auto find = [library](auto &entry, const char *name) {
        void *address = ::dlsym(library, name);
        // One absent symbol fails the whole load, so no wrapper can meet a null pointer later. A
        // libcurl too old to have curl_multi_wakeup is refused here.
        if (!address)
            cannotLoad(::dlerror());
        entry = reinterpret_cast<std::remove_reference_t<decltype(entry)>>(address);
    };
    Api api {};
    find(api.global_init, "curl_global_init");
    find(api.easy_init, "curl_easy_init");
    find(api.easy_cleanup, "curl_easy_cleanup");
    find(api.easy_reset, "curl_easy_reset");
    find(api.easy_strerror, "curl_easy_strerror");
    find(api.easy_setopt, "curl_easy_setopt");
    find(api.easy_getinfo, "curl_easy_getinfo");
    find(api.multi_init, "curl_multi_init");
    find(api.multi_cleanup, "curl_multi_cleanup");
    find(api.multi_add_handle, "curl_multi_add_handle");
    find(api.multi_remove_handle, "curl_multi_remove_handle");
    find(api.multi_perform, "curl_multi_perform");
    find(api.multi_poll, "curl_multi_poll");
    find(api.multi_wakeup, "curl_multi_wakeup");
    find(api.multi_info_read, "curl_multi_info_read");
    find(api.multi_strerror, "curl_multi_strerror");
    find(api.multi_setopt, "curl_multi_setopt");
    find(api.slist_append, "curl_slist_append");
    find(api.slist_free_all, "curl_slist_free_all");
    find(api.version_info, "curl_version_info");
    // Once per process, before the first handle.
    if (const CURLcode code = api.global_init(CURL_GLOBAL_DEFAULT); code != CURLE_OK)
        cannotLoad(api.easy_strerror(code));
    return api;
}

// Loaded by the first caller; a failed load throws and is tried again by the next call.
const Api &api()
{
    // The language lets one thread initialise a local static while others wait, so simultaneous
    // first calls do not run load() side by side.
    static const Api loaded = load();
    return loaded;
}

} // namespace

namespace Curl {

void ensureLoaded()
{
    (void)api();
}

CURL *easy_init()
{
    return api().easy_init();
}

// A handle from easy_init means the table is already filled, so cleaning it up cannot trigger a
// load that throws.
void easy_cleanup(CURL *easy)
{
    api().easy_cleanup(easy);
}

void easy_reset(CURL *easy)
{
    api().easy_reset(easy);
}

// Even fetching an error text loads libcurl first, so this can throw when nothing else has loaded
// it.
const char *easy_strerror(CURLcode code)
{
    return api().easy_strerror(code);
}

CURLM *multi_init()
{
    return api().multi_init();
}

CURLMcode multi_cleanup(CURLM *multi)
{
    return api().multi_cleanup(multi);
}

CURLMcode multi_add_handle(CURLM *multi, CURL *easy)
{
    return api().multi_add_handle(multi, easy);
}

CURLMcode multi_remove_handle(CURLM *multi, CURL *easy)
{
    return api().multi_remove_handle(multi, easy);
}

CURLMcode multi_perform(CURLM *multi, int *running)
{
    return api().multi_perform(multi, running);
}

CURLMcode multi_poll(CURLM *multi, curl_waitfd extra[], unsigned extraCount, int timeoutMs, int *active)
{
    return api().multi_poll(multi, extra, extraCount, timeoutMs, active);
}

CURLMcode multi_wakeup(CURLM *multi)
{
    return api().multi_wakeup(multi);
}

CURLMsg *multi_info_read(CURLM *multi, int *queued)
{
    return api().multi_info_read(multi, queued);
}

const char *multi_strerror(CURLMcode code)
{
    return api().multi_strerror(code);
}

curl_slist *slist_append(curl_slist *list, const char *text)
{
    return api().slist_append(list, text);
}

void slist_free_all(curl_slist *list)
{
    api().slist_free_all(list);
}

unsigned int version_number()
{
    const curl_version_info_data *info = api().version_info(CURLVERSION_NOW);
    // The 0 compares lower than a real version such as 0x080500 (8.5.0), so a minimum-version test
    // fails when no information is given.
    return info ? info->version_num : 0;
}

// Returns the pointer without calling it; the caller's argument must have the exact type that the
// option reads.
EasySetopt easySetoptEntry()
{
    return api().easy_setopt;
}

EasyGetinfo easyGetinfoEntry()
{
    return api().easy_getinfo;
}

MultiSetopt multiSetoptEntry()
{
    return api().multi_setopt;
}

} // namespace Curl
