// libcurl, loaded on the first transfer (see foundation/ZelLazyLibrary.h):
// the only functions of it the library calls. curl_easy_setopt and
// curl_easy_getinfo are reached through curlSetoptFunction and
// curlGetinfoFunction (pki/HTTPRequest.h), never defined here.
#include <curl/curl.h>

#include "foundation/ZelLazyLibrary.h"
#include "foundation/ZelLogger.h"
#include "pki/HTTPRequest.h"

namespace {

const char* const kSoname = "libcurl.so.4";

// curl_global_init is not safe to run in two threads at once, and
// curl_easy_init runs it when nobody has: so it runs here, once, before the
// first handle is made.
void initLibcurl(void* handle) {
    auto init =
        reinterpret_cast<decltype(&curl_global_init)>(ZelLazyLibrary::find(handle, kSoname, "curl_global_init"));
    CURLcode code = init(CURL_GLOBAL_DEFAULT);
    if (code != CURLE_OK) {
        g_logger.error(static_cast<int>(code), "ZelLazyLibrary", "curl_global_init failed");
        throw ZelLazyLibraryError("curl_global_init failed");
    }
}

ZelLazyLibrary g_curl(kSoname, initLibcurl);

}  // namespace

// Every transfer starts here: without libcurl, no handle, as libcurl gives
// when it cannot make one, so callers report CURLE_FAILED_INIT, whose text
// they then ask for.
ZEL_LAZY_FUNCTION_OR(g_curl, CURL*, curl_easy_init, (void), (), nullptr)
ZEL_LAZY_FUNCTION_OR(g_curl, const char*, curl_easy_strerror, (CURLcode code), (code), "libcurl is not available")
ZEL_LAZY_FUNCTION(g_curl, void, curl_easy_cleanup, (CURL * curl), (curl))
ZEL_LAZY_FUNCTION(g_curl, CURLcode, curl_easy_perform, (CURL * curl), (curl))
ZEL_LAZY_FUNCTION(g_curl, struct curl_slist*, curl_slist_append, (struct curl_slist * list, const char* text),
                  (list, text))
ZEL_LAZY_FUNCTION(g_curl, void, curl_slist_free_all, (struct curl_slist * list), (list))

CurlSetoptFunction curlSetoptFunction() {
    static const auto real = reinterpret_cast<CurlSetoptFunction>(g_curl.symbol("curl_easy_setopt"));
    return real;
}

CurlGetinfoFunction curlGetinfoFunction() {
    static const auto real = reinterpret_cast<CurlGetinfoFunction>(g_curl.symbol("curl_easy_getinfo"));
    return real;
}
