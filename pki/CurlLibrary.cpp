// libcurl, loaded on the first transfer (see foundation/ZelLazyLibrary.h):
// the only functions of it the library calls.
#include <cstdarg>

#include <curl/curl.h>

#include "foundation/ZelLazyLibrary.h"
#include "foundation/ZelLogger.h"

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

// Every option takes one value, whose type follows from the option's number
// range (curl.h, CURLOPTTYPE_*); it is read as that type and passed on as it
// came, as libcurl itself reads it.
extern "C" CURLcode(curl_easy_setopt)(CURL* curl, CURLoption option, ...) {
    using SetOpt = CURLcode (*)(CURL*, CURLoption, ...);
    static const SetOpt real = reinterpret_cast<SetOpt>(g_curl.symbol("curl_easy_setopt"));
    va_list values;
    va_start(values, option);
    CURLcode result;
    if (option < CURLOPTTYPE_OBJECTPOINT) {
        result = real(curl, option, va_arg(values, long));
    } else if (option < CURLOPTTYPE_FUNCTIONPOINT) {
        result = real(curl, option, va_arg(values, void*));
    } else if (option < CURLOPTTYPE_OFF_T) {
        result = real(curl, option, va_arg(values, void (*)(void)));
    } else if (option < CURLOPTTYPE_BLOB) {
        result = real(curl, option, va_arg(values, curl_off_t));
    } else {
        result = real(curl, option, va_arg(values, void*));
    }
    va_end(values);
    return result;
}
