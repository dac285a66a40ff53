/*
 * Wraps one libcurl easy transfer in HttpExchange and builds the one-shot HTTPRequest on it.
 * setup() must run first: it drops any earlier handle, applies the shared options in order and
 * stops at the first one libcurl refuses, and perform() runs only when every option was accepted.
 * Response bytes arrive through curlWriteCallback, which appends them to the caller's array under
 * a size cap. loggableUrl and logProxySettings keep credentials out of the log, and failureInWords
 * turns a failure code into short text that names the time-out in force.
 */
#include "pki/HTTPRequest.h"

#include <cctype>
#include <cerrno>
#include <cstdio>
#include <cstring>

#include "foundation/ZelFailure.h"
#include "foundation/ZelLogger.h"
#include "pki/settings.h"

namespace {

const char* const kMasked = "****";
const char* const kAllowedProtocols = "http,https";

}  // namespace

std::string loggableUrl(const char* full, size_t keptLength) {
    std::string text(full ? full : "");
    if (keptLength > text.size()) keptLength = text.size();
    size_t start = text.find("://");
    start = start == std::string::npos ? 0 : start + 3;
    size_t at = text.rfind('@');
    std::string kept = text.substr(0, keptLength);
    // No '@', an '@' before the scheme separator, or a cut that ends inside the scheme leaves the
    // text as it is.
    if (at == std::string::npos || at < start || start >= kept.size()) return kept;
    std::string out = kept.substr(0, start) + kMasked;
    if (at < kept.size()) out += kept.substr(at);
    return out;
}

std::string loggableUrl(const char* url) { return loggableUrl(url, url ? std::strlen(url) : 0); }

size_t curlWriteCallback(char* data, size_t size, size_t count, void* userData) {
    if (!userData) return 0;
    // Guards size * count against wrapping before the product is used.
    if (count != 0 && size > SIZE_MAX / count) return 0;
    size_t n = size * count;
    if (n == 0) return 0;
    ZelByteArray* response = static_cast<ZelByteArray*>(userData);
    // The subtraction assumes the array never exceeds the cap, which this callback keeps by
    // refusing any chunk that would cross it.
    if (n > kHttpMaxResponseBytes - response->getLength()) return 0;
    try {
        response->append(reinterpret_cast<const u8*>(data), static_cast<u32>(n));
    } catch (...) {
        return 0;
    }
    return n;
}

HttpExchange::~HttpExchange() { release(); }

void HttpExchange::release() {
    if (m_headers) curl_slist_free_all(m_headers);
    m_headers = nullptr;
    if (m_curl) curl_easy_cleanup(m_curl);
    m_curl = nullptr;
    m_ready = false;
}

CURLcode HttpExchange::setup(const char* url, const ZelByteArray* body, const char* contentType,
                             long defaultTimeoutMs, ZelByteArray& response) {
    // Releasing first lets setup() be called again on the same object without leaking the previous
    // handle or header list.
    release();
    m_curl = curl_easy_init();
    if (!m_curl) return CURLE_FAILED_INIT;

    CURLcode rc = CURLE_OK;
    // Keeps the first failing code: once rc is set, later options are skipped, so the returned
    // code names the first option libcurl refused.
    auto set = [&](CURLoption option, auto value) {
        if (rc == CURLE_OK) rc = setOption(option, value);
    };

    set(CURLOPT_URL, url ? url : "");
    // Addresses may come from the certificates being checked: nothing but
    // HTTP(S), and no redirect elsewhere.
    set(CURLOPT_PROTOCOLS_STR, kAllowedProtocols);
    set(CURLOPT_REDIR_PROTOCOLS_STR, kAllowedProtocols);
    set(CURLOPT_FOLLOWLOCATION, 0L);
    // The library runs inside the host process: libcurl must not use signals.
    set(CURLOPT_NOSIGNAL, 1L);

    if (body && body->getLength() > 0) {
        set(CURLOPT_POST, 1L);
        set(CURLOPT_POSTFIELDS, reinterpret_cast<const char*>(body->getData()));
        set(CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(body->getLength()));
    } else {
        set(CURLOPT_HTTPGET, 1L);
    }

    // A proxyPort of -1 means no proxy; 0 means a proxy with libcurl's default port.
    if (g_settings.proxyPort != -1) {
        set(CURLOPT_PROXY, g_settings.proxyHost);
        set(CURLOPT_PROXYTYPE, static_cast<long>(CURLPROXY_HTTP));
        if (g_settings.proxyPort != 0) set(CURLOPT_PROXYPORT, static_cast<long>(g_settings.proxyPort));
        if (!g_settings.proxyUserPass.empty()) set(CURLOPT_PROXYUSERPWD, g_settings.proxyUserPass.c_str());
        // The configured proxy serves every address; no_proxy from the
        // environment does not override the library's settings.
        set(CURLOPT_NOPROXY, "");
    } else {
        // An empty proxy also disables http_proxy, https_proxy and all_proxy
        // from the environment.
        set(CURLOPT_PROXY, "");
    }

    // A negative requestTimeoutMs falls back to the caller's default; the value is kept for
    // failureInWords.
    long timeoutMs = g_settings.requestTimeoutMs >= 0 ? static_cast<long>(g_settings.requestTimeoutMs) : defaultTimeoutMs;
    set(CURLOPT_TIMEOUT_MS, timeoutMs);
    m_timeoutMs = timeoutMs;

    set(CURLOPT_WRITEFUNCTION, curlWriteCallback);
    set(CURLOPT_WRITEDATA, static_cast<void*>(&response));
    set(CURLOPT_MAXFILESIZE_LARGE, static_cast<curl_off_t>(kHttpMaxResponseBytes));

    set(CURLOPT_SSL_VERIFYPEER, 1L);
    set(CURLOPT_SSL_VERIFYHOST, 2L);

    if (contentType) {
        char header[256];
        // snprintf truncates a longer content type to fit the 256-byte buffer.
        std::snprintf(header, sizeof(header), "Content-Type: %s", contentType);
        m_headers = curl_slist_append(nullptr, header);
        // When the list cannot be made, rc becomes CURLE_OUT_OF_MEMORY, so the set below is
        // skipped and m_ready stays false.
        if (!m_headers && rc == CURLE_OK) rc = CURLE_OUT_OF_MEMORY;
        set(CURLOPT_HTTPHEADER, m_headers);
    }

    m_ready = rc == CURLE_OK;
    return rc;
}

CURLcode HttpExchange::perform() {
    if (!m_ready || !m_curl) return CURLE_FAILED_INIT;
    return curl_easy_perform(m_curl);
}

long HttpExchange::httpStatus() const {
    long status = 0;
    // 0 when there is no handle or libcurl cannot report the code; 0 is also what libcurl reports
    // when no response arrived.
    if (!m_curl || curlGetinfoFunction()(m_curl, CURLINFO_RESPONSE_CODE, &status) != CURLE_OK) return 0;
    return status;
}

std::string HttpExchange::failureInWords(CURLcode rc) const {
    switch (rc) {
    case CURLE_COULDNT_RESOLVE_HOST: return "host not found";
    case CURLE_COULDNT_RESOLVE_PROXY: return "proxy host not found";
    case CURLE_OPERATION_TIMEDOUT: {
        char words[64];
        // The time-out is shown in whole seconds when it divides evenly: 4000 gives "4 s", 4500
        // gives "4500 ms".
        if (m_timeoutMs % 1000 == 0)
            std::snprintf(words, sizeof words, "no answer within %ld s", m_timeoutMs / 1000);
        else
            std::snprintf(words, sizeof words, "no answer within %ld ms", m_timeoutMs);
        return words;
    }
    case CURLE_COULDNT_CONNECT: {
        // The system's reason of the failed connect: refused, unreachable.
        long err = 0;
        // When the OS error cannot be read, err stays 0 and the plain "cannot connect" is
        // returned.
        if (m_curl && curlGetinfoFunction()(m_curl, CURLINFO_OS_ERRNO, &err) == CURLE_OK && err == ECONNREFUSED)
            return "connection refused";
        if (err != 0) {
            std::string text = std::strerror(static_cast<int>(err));
            if (!text.empty()) text[0] = static_cast<char>(std::tolower(static_cast<unsigned char>(text[0])));
            return "cannot connect: " + text;
        }
        return "cannot connect";
    }
    default: return curl_easy_strerror(rc);
    }
}

void logProxySettings(const char* tag) {
    if (g_settings.proxyPort == -1) return;
    // The host goes through loggableUrl so that credentials written into the proxy address are
    // masked as well.
    g_logger.info(0, tag, "Proxy: %s, %d", loggableUrl(g_settings.proxyHost).c_str(), g_settings.proxyPort);
    if (g_settings.proxyPort != 0) g_logger.info(0, tag, "Proxy Port: %d", g_settings.proxyPort);
    if (!g_settings.proxyUserPass.empty()) g_logger.info(0, tag, "Proxy UserPass: %s", kMasked);
}

int32_t HTTPRequest(const ZelByteArray& body, const char* url, const char* contentType, ZelByteArray& response) {
    const char* tag = "HTTPRequest";
    std::string shownUrl = loggableUrl(url);
    logProxySettings(tag);

    // The response is only appended to, so an unchanged length is how an empty body is detected.
    const u32 before = response.getLength();
    CURLcode rc;
    {
        // The scope ends the exchange, and with it the handle and header list, before any logging
        // or failure reporting.
        HttpExchange exchange;
        rc = exchange.setup(url, &body, contentType, kHttpRequestDefaultTimeoutMs, response);
        if (rc == CURLE_OK) rc = exchange.perform();
    }
    if (rc != CURLE_OK)
        return static_cast<int32_t>(failWith(static_cast<u32>(rc), tag, "Unable to connect to: %s (%s)",
                                             shownUrl.c_str(), curl_easy_strerror(rc)));
    g_logger.error(0, tag, "connect to: %s OK", shownUrl.c_str());
    if (response.getLength() == before) {
        failWith(static_cast<u32>(-1), "<-- HTTPRequest", "empty response from %s", shownUrl.c_str());
        return -1;
    }
    return 0;
}
