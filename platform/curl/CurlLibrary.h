#pragma once

#include <curl/curl.h>

#include <type_traits>

// libcurl, opened when a client first needs it rather than when the program starts: libcurl brings some twenty
// libraries of its own (TLS, Kerberos, LDAP, SSH, ...), and a program that never fetches anything should not wait
// for them at every start.
//
// The functions below are libcurl's own, with the same arguments and results. The first call opens libcurl.so.4
// and runs its global set-up once for the process; when libcurl cannot be opened, that call (and every later one,
// until it can) raises EMolvarError naming the library and the loader's reason.
namespace Curl {

// Opens libcurl now; raises EMolvarError when it cannot be opened. Every function below calls it first.
void ensureLoaded();

CURL *easy_init();
void easy_cleanup(CURL *easy);
void easy_reset(CURL *easy);
const char *easy_strerror(CURLcode code);

template<typename T> CURLcode easy_setopt(CURL *easy, CURLoption option, T value);
template<typename T> CURLcode easy_getinfo(CURL *easy, CURLINFO info, T *value);

CURLM *multi_init();
CURLMcode multi_cleanup(CURLM *multi);
CURLMcode multi_add_handle(CURLM *multi, CURL *easy);
CURLMcode multi_remove_handle(CURLM *multi, CURL *easy);
CURLMcode multi_perform(CURLM *multi, int *running);
CURLMcode multi_poll(CURLM *multi, curl_waitfd extra[], unsigned extraCount, int timeoutMs, int *active);
CURLMcode multi_wakeup(CURLM *multi);
CURLMsg *multi_info_read(CURLM *multi, int *queued);
const char *multi_strerror(CURLMcode code);
template<typename T> CURLMcode multi_setopt(CURLM *multi, CURLMoption option, T value);

// The version of the libcurl that was opened, as 0xXXYYZZ (major, minor, patch).
unsigned int version_number();

curl_slist *slist_append(curl_slist *list, const char *text);
void slist_free_all(curl_slist *list);

// The variadic entry points, for the templates above.
using EasySetopt = CURLcode (*)(CURL *, CURLoption, ...);
using EasyGetinfo = CURLcode (*)(CURL *, CURLINFO, ...);
using MultiSetopt = CURLMcode (*)(CURLM *, CURLMoption, ...);
EasySetopt easySetoptEntry();
EasyGetinfo easyGetinfoEntry();
MultiSetopt multiSetoptEntry();

// libcurl reads a number option as long (or curl_off_t): anything narrower, passed through "...", would leave
// the upper half of what it reads undefined.
template<typename T>
constexpr bool IsOptionValue
    = !(std::is_integral_v<T> || std::is_enum_v<T>) || std::is_same_v<T, long> || std::is_same_v<T, curl_off_t>;

template<typename T> CURLcode easy_setopt(CURL *easy, CURLoption option, T value)
{
    static_assert(IsOptionValue<T>, "pass numbers to libcurl as long or curl_off_t");
    return easySetoptEntry()(easy, option, value);
}

template<typename T> CURLcode easy_getinfo(CURL *easy, CURLINFO info, T *value)
{
    return easyGetinfoEntry()(easy, info, value);
}

template<typename T> CURLMcode multi_setopt(CURLM *multi, CURLMoption option, T value)
{
    static_assert(IsOptionValue<T>, "pass numbers to libcurl as long or curl_off_t");
    return multiSetoptEntry()(multi, option, value);
}

} // namespace Curl
