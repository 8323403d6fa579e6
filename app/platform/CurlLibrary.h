#pragma once

#include <curl/curl.h>

#include <memory>
#include <string>

namespace ovrin::http {

// The HTTP library's entry points. The library is not linked with the program: it and the twenty-odd libraries it
// brings with it (TLS, Kerberos, LDAP, IDN, ...) are loaded by the first request, so a start that makes none does
// not pay for them. Only the types and constants of its header are used at build time.
struct CurlApi {
    decltype(&curl_global_init) globalInit = nullptr;
    decltype(&curl_global_cleanup) globalCleanup = nullptr;
    decltype(&curl_easy_init) easyInit = nullptr;
    decltype(&curl_easy_cleanup) easyCleanup = nullptr;
    decltype(&curl_easy_reset) easyReset = nullptr;
    decltype(&curl_easy_setopt) easySetopt = nullptr;
    decltype(&curl_easy_getinfo) easyGetinfo = nullptr;
    decltype(&curl_easy_strerror) easyStrerror = nullptr;
    decltype(&curl_multi_init) multiInit = nullptr;
    decltype(&curl_multi_cleanup) multiCleanup = nullptr;
    decltype(&curl_multi_add_handle) multiAddHandle = nullptr;
    decltype(&curl_multi_remove_handle) multiRemoveHandle = nullptr;
    decltype(&curl_multi_perform) multiPerform = nullptr;
    decltype(&curl_multi_poll) multiPoll = nullptr;
    decltype(&curl_multi_info_read) multiInfoRead = nullptr;
    decltype(&curl_slist_append) slistAppend = nullptr;
    decltype(&curl_slist_free_all) slistFreeAll = nullptr;
};

// The library loaded from `file` with every entry point above found, or null with `reason` saying why. Does not
// set up the library's global state; the library stays loaded for the life of the process.
std::unique_ptr<CurlApi> loadCurlLibrary(const char* file, std::string& reason);

// The process's HTTP library, loaded and set up (global initialisation with all features) by the first caller on
// any thread; null when it cannot be had: the reason is logged once as a warning, and curlUnavailableReason() gives
// the sentence a request reports.
const CurlApi* curlApi();
std::string curlUnavailableReason();

// Tests only: the file the first curlApi() of the process loads ("libcurl.so.4" otherwise). False when that load
// already happened, so the file can no longer change.
bool setCurlLibraryFileForTests(const std::string& file);

// Releases the library's global state when it was set up; at exit, once no thread uses the library any more.
void releaseCurl();

} // namespace ovrin::http
