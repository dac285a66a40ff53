#include "foundation/ZelLogger.h"

#include <cstdio>
#include <cstring>
#include <ctime>
#include <string>

ZelLogger g_logger;

namespace {

// One message, one line: text from outside (certificate names, file names,
// server replies) may hold line breaks or other control characters, which
// would let it forge or hide log lines. Each C0 control character and DEL is
// written as a visible escape (\n, \r, \t, else \xNN); everything else,
// UTF-8 included, is written as it is.
std::string escapeControls(const char* text) {
    static const char* const digits = "0123456789ABCDEF";
    std::string out;
    if (!text) return out;
    for (const char* p = text; *p; ++p) {
        const unsigned char c = static_cast<unsigned char>(*p);
        if (c >= 0x20 && c != 0x7F) {
            out += static_cast<char>(c);
        } else if (c == '\n') {
            out += "\\n";
        } else if (c == '\r') {
            out += "\\r";
        } else if (c == '\t') {
            out += "\\t";
        } else {
            out += "\\x";
            out += digits[c >> 4];
            out += digits[c & 0x0F];
        }
    }
    return out;
}

}  // namespace

#define ZEL_LOGGER_METHOD(name, lvl)                                     \
    void ZelLogger::name(int code, const char* tag, const char* format, ...) { \
        if (m_level < (lvl)) return;                                      \
        va_list args;                                                     \
        va_start(args, format);                                           \
        log((lvl), format, code, tag, args);                              \
        va_end(args);                                                     \
    }

ZEL_LOGGER_METHOD(info, ZEL_LOG_INFO)
ZEL_LOGGER_METHOD(warning, ZEL_LOG_WARNING)
ZEL_LOGGER_METHOD(error, ZEL_LOG_ERROR)
ZEL_LOGGER_METHOD(debug, ZEL_LOG_DEBUG)

#undef ZEL_LOGGER_METHOD

void ZelLogger::setLogFile(const char* path) {
    if (!path) path = "";
    std::lock_guard<std::mutex> hold(m_lock);
    std::strncpy(m_fileName, path, sizeof(m_fileName) - 1);
    m_fileName[sizeof(m_fileName) - 1] = '\0';
    m_hasFile = m_fileName[0] != '\0';
}

void ZelLogger::setLevel(int level) { m_level = level; }

void ZelLogger::log(int messageLevel, const char* format, int code, const char* tag, va_list args) {
    try {
        if (!enabled(messageLevel)) return;
        // The caller's own buffer: messages of other threads are formatted
        // at the same time.
        char message[kMessageCapacity];
        if (!format) {
            message[0] = '\0';
        } else {
            // vsnprintf bounds the text and always NUL-terminates it.
            if (std::vsnprintf(message, sizeof(message), format, args) < 0) message[0] = '\0';
        }
        writeLine(messageLevel, message, code, tag);
    } catch (...) {
        // Logging never throws into its caller.
    }
}

void ZelLogger::writeLine(int messageLevel, const char* message, int code, const char* tag) {
    if (!enabled(messageLevel)) return;
    const std::string shownTag = escapeControls(tag), shownMessage = escapeControls(message);
    // One line at a time: an escaped line may be longer than the stream's
    // buffer and so take several writes, which must not interleave with
    // another thread's.
    std::lock_guard<std::mutex> hold(m_lock);
    if (m_fileName[0] == '\0') return;
    FILE* f = std::fopen(m_fileName, "a");
    if (!f) return;
    // The English asctime layout, built by hand so that the locale plays no part.
    static const char* const days[] = {"Sun", "Mon", "Tue", "Wed", "Thu", "Fri", "Sat"};
    static const char* const months[] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                         "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
    std::time_t now = std::time(nullptr);
    std::tm tmv{};
    localtime_r(&now, &tmv);
    char when[32];
    std::snprintf(when, sizeof(when), "%s %s %2d %02d:%02d:%02d %04d", days[tmv.tm_wday % 7],
                  months[tmv.tm_mon % 12], tmv.tm_mday, tmv.tm_hour, tmv.tm_min, tmv.tm_sec,
                  tmv.tm_year + 1900);
    std::fprintf(f, "[%s], %d, %X, %s, %s\n", when, messageLevel, static_cast<unsigned>(code),
                 shownTag.c_str(), shownMessage.c_str());
    std::fclose(f);
}
