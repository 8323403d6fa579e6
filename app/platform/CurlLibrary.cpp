#include "app/platform/CurlLibrary.h"

#include <dlfcn.h>
#include <spdlog/spdlog.h>

#include <mutex>
#include <type_traits>

namespace ovrin::http {

namespace {

std::string curlFile = "libcurl.so.4";
std::mutex fileMutex;
bool loadStarted = false;  // under fileMutex

std::once_flag loadOnce;
const CurlApi* loaded = nullptr;  // set once, under loadOnce; never freed (the library is never unloaded)
std::string unavailable;

} // namespace

std::unique_ptr<CurlApi> loadCurlLibrary(const char* file, std::string& reason) {
    // Local binding: the library's own dependencies (an SSH library among them) stay out of the program's names.
    void* lib = dlopen(file, RTLD_NOW | RTLD_LOCAL);
    if (!lib) {
        const char* error = dlerror();
        reason = error ? error : "unknown error";
        return nullptr;
    }
    auto api = std::make_unique<CurlApi>();
    std::string missing;
    const auto look = [&](auto& fn, const char* name) {
        fn = reinterpret_cast<std::remove_reference_t<decltype(fn)>>(dlsym(lib, name));
        if (!fn && missing.empty()) missing = name;
    };
    look(api->globalInit, "curl_global_init");
    look(api->globalCleanup, "curl_global_cleanup");
    look(api->easyInit, "curl_easy_init");
    look(api->easyCleanup, "curl_easy_cleanup");
    look(api->easyReset, "curl_easy_reset");
    look(api->easySetopt, "curl_easy_setopt");
    look(api->easyGetinfo, "curl_easy_getinfo");
    look(api->easyStrerror, "curl_easy_strerror");
    look(api->multiInit, "curl_multi_init");
    look(api->multiCleanup, "curl_multi_cleanup");
    look(api->multiAddHandle, "curl_multi_add_handle");
    look(api->multiRemoveHandle, "curl_multi_remove_handle");
    look(api->multiPerform, "curl_multi_perform");
    look(api->multiPoll, "curl_multi_poll");
    look(api->multiInfoRead, "curl_multi_info_read");
    look(api->slistAppend, "curl_slist_append");
    look(api->slistFreeAll, "curl_slist_free_all");
    if (!missing.empty()) {
        // A library this old (or this foreign) is left loaded: unloading a library is never quite safe.
        reason = std::string(file) + " has no " + missing;
        return nullptr;
    }
    return api;
}

const CurlApi* curlApi() {
    std::call_once(loadOnce, [] {
        std::string file;
        {
            std::lock_guard lock(fileMutex);
            loadStarted = true;
            file = curlFile;
        }
        std::string reason;
        std::unique_ptr<CurlApi> api = loadCurlLibrary(file.c_str(), reason);
        if (api && api->globalInit(CURL_GLOBAL_ALL) != CURLE_OK) {
            api.reset();
            reason = "curl_global_init failed";
        }
        if (!api) {
            unavailable = "Web requests are unavailable: the HTTP library could not be loaded (" + reason + ")";
            spdlog::warn("{}", unavailable);
            return;
        }
        spdlog::debug("HTTP library loaded");
        loaded = api.release();
    });
    return loaded;
}

bool setCurlLibraryFileForTests(const std::string& file) {
    std::lock_guard lock(fileMutex);
    if (loadStarted) return false;
    curlFile = file;
    return true;
}

std::string curlUnavailableReason() {
    curlApi();
    return unavailable;
}

void releaseCurl() {
    // Only a library that some request loaded has global state to release; a run without requests loads nothing.
    if (loaded) loaded->globalCleanup();
}

} // namespace ovrin::http
