// HTTP exchanges through libcurl's easy interface: the settings every client
// of the library shares (proxy, time-out, response collection, allowed
// protocols, response-size cap, TLS verification) and the general-purpose
// request function used by the revocation checks and the trust-list loader.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <type_traits>

#include <curl/curl.h>

#include "foundation/ZelByteArray.h"

// Largest response any exchange accepts; a transfer that would deliver more
// fails (CURLE_FILESIZE_EXCEEDED when the size is announced, CURLE_WRITE_ERROR
// otherwise).
constexpr uint32_t kHttpMaxResponseBytes = 64u * 1024u * 1024u;

// Default whole-transfer time-out of HTTPRequest when requestTimeoutMs is
// negative.
constexpr long kHttpRequestDefaultTimeoutMs = 10000;

// libcurl write callback: userData is the response ZelByteArray. Appends
// size * count bytes and returns that count; returns 0 (libcurl then ends the
// transfer with a write error) when the bytes cannot be appended or would
// take the array beyond kHttpMaxResponseBytes. Never throws.
size_t curlWriteCallback(char* data, size_t size, size_t count, void* userData);

// One exchange with the common settings. setup() prepares the easy handle;
// a client may then add its own options through setOption() (e.g. basic
// authentication) before perform(). The header list and the handle are
// released by the destructor, on every path.
//
//     HttpExchange ex;
//     CURLcode rc = ex.setup(url, &body, "application/timestamp-query", 4000, response);
//     if (rc == CURLE_OK) rc = ex.perform();
//
// Settings applied by setup():
//  - URL; only http and https are allowed, for the request and for any
//    redirect (redirects are not followed).
//  - body not null and not empty: a POST of exactly its bytes; else a GET.
//    The body is not copied: it must outlive perform().
//  - proxy from g_settings when proxyPort is not -1 (host; port unless 0;
//    credentials when set); with -1 no proxy at all, whatever the environment
//    says. The environment's no_proxy list is not consulted either.
//  - time-out: requestTimeoutMs when 0 or more (0: no limit), else
//    defaultTimeoutMs.
//  - response appended to `response` through curlWriteCallback, capped at
//    kHttpMaxResponseBytes.
//  - HTTPS peers verified (chain and host name) against the system roots.
//  - one header "Content-Type: <contentType>" (at most 255 characters) when
//    contentType is not null.
// Returns CURLE_OK, CURLE_FAILED_INIT when no handle can be made, or the code
// of the first setting libcurl refuses (then nothing may be performed).
class HttpExchange {
public:
    HttpExchange() = default;
    ~HttpExchange();
    HttpExchange(const HttpExchange&) = delete;
    HttpExchange& operator=(const HttpExchange&) = delete;

    CURLcode setup(const char* url, const ZelByteArray* body, const char* contentType, long defaultTimeoutMs,
                   ZelByteArray& response);
    // One further setting on the prepared handle: the option's value in the
    // type its number range names (curl.h, CURLOPTTYPE_*): long, curl_off_t,
    // or a data or function pointer. CURLE_FAILED_INIT without a handle.
    template <typename Value>
    CURLcode setOption(CURLoption option, Value value);
    // CURLE_FAILED_INIT when setup() did not succeed.
    CURLcode perform();
    // The HTTP status of the answer perform() received; 0 when none came.
    long httpStatus() const;
    // A transfer that failed with rc, in words for its failure line:
    // "connection refused", "host not found", "no answer within 4 s" (the
    // time-out in force), else libcurl's own text for the code.
    std::string failureInWords(CURLcode rc) const;

private:
    void release();

    CURL* m_curl = nullptr;
    curl_slist* m_headers = nullptr;
    bool m_ready = false;
    long m_timeoutMs = 0;
};

// libcurl's own curl_easy_setopt, loaded on first use (pki/CurlLibrary.cpp).
// The library defines no curl_easy_setopt of its own: a C++ definition of it
// would have to va_start after its enum parameter, which is undefined
// behaviour; the value is passed here in its own type instead.
using CurlSetoptFunction = CURLcode (*)(CURL*, CURLoption, ...);
CurlSetoptFunction curlSetoptFunction();
// libcurl's own curl_easy_getinfo, reached the same way.
using CurlGetinfoFunction = CURLcode (*)(CURL*, CURLINFO, ...);
CurlGetinfoFunction curlGetinfoFunction();

template <typename Value>
CURLcode HttpExchange::setOption(CURLoption option, Value value) {
    static_assert(std::is_same<Value, long>::value || std::is_same<Value, curl_off_t>::value ||
                      std::is_pointer<Value>::value || std::is_null_pointer<Value>::value,
                  "libcurl reads an option's value as long, curl_off_t or a pointer");
    if (!m_curl) return CURLE_FAILED_INIT;
    return curlSetoptFunction()(m_curl, option, value);
}

// Logs the proxy settings in use (nothing when proxyPort is -1) at info
// level under `tag`: "Proxy: %s, %d", then "Proxy Port: %d" when the port is
// not 0, then "Proxy UserPass: ****" when credentials are set.
void logProxySettings(const char* tag);

// GET (empty body) or POST (with Content-Type when contentType is not null)
// with the common settings and a default time-out of 10000 ms. Returns 0 when
// the transfer succeeded with a non-empty body, -1 when it succeeded with an
// empty one, otherwise the CURLcode. The HTTP status is not examined: an
// error page is a response like any other. `response` is only appended to
// and keeps whatever arrived before a failure.
int32_t HTTPRequest(const ZelByteArray& body, const char* url, const char* contentType, ZelByteArray& response);

// The loggable form of an address: a user:password part in front of the host
// is replaced by "****" (http://user:pw@host/ -> http://****@host/). The span
// of the credentials is taken from the full text, so that a stored copy cut
// to keptLength characters, inside or right after the credentials, shows none
// of them. Every '@' counts and the last one ends the credentials: a password
// holding '/' or '?' is masked as well, at the price of masking a path with
// '@' in it.
std::string loggableUrl(const char* full, size_t keptLength);
std::string loggableUrl(const char* url);
