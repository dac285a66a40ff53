// libcurl, loaded on the first transfer (see foundation/ZelLazyLibrary.h):
// the only functions of it the library calls. curl_easy_setopt is reached
// through curlSetoptFunction (pki/HTTPRequest.h), never defined here.
#include <curl/curl.h>

#include "foundation/ZelLazyLibrary.h"
#include "pki/HTTPRequest.h"

namespace {
ZelLazyLibrary g_curl("libcurl.so.4");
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
