#include "foundation/ZelLogger.h"

#include <cstdint>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <string>

#include "foundation/ZelUtf8.h"

ZelLogger g_logger;

// One message, one line, for every reader: text from outside (certificate
// names, file names, server replies) may hold characters that end a line for
// some reader, which would let it forge or hide log lines. Python's
// splitlines and many log viewers also break at U+0085, U+2028 and U+2029,
// and a byte that is not UTF-8 may be read as any of them in another
// encoding. So each C0 control and DEL is written as \n, \r, \t or \xNN, a
// byte that is not part of well-formed UTF-8 as \xNN, a C1 control, U+2028
// and U+2029 as \uNNNN, and the backslash itself as \\, so that an escape
// and the same characters written literally stay apart. Other UTF-8 is
// written as it is.
std::string escapeControls(const char* text, size_t n) {
    static const char* const digits = "0123456789ABCDEF";
    std::string out;
    if (!text) return out;
    auto hexByte = [&out](unsigned char c) {
        out += "\\x";
        out += digits[c >> 4];
        out += digits[c & 0x0F];
    };
    const unsigned char* p = reinterpret_cast<const unsigned char*>(text);
    size_t i = 0;
    while (i < n) {
        const unsigned char c = p[i];
        if (c >= 0x80) {
            uint32_t cp = 0;
            const size_t length = utf8SequenceAt(p + i, n - i, &cp);
            if (length == 0) {
                hexByte(c);
                ++i;
            } else if (cp <= 0x9F || cp == 0x2028 || cp == 0x2029) {
                char escaped[8];
                std::snprintf(escaped, sizeof escaped, "\\u%04X", static_cast<unsigned>(cp));
                out += escaped;
                i += length;
            } else {
                out.append(text + i, length);
                i += length;
            }
            continue;
        }
        ++i;
        if (c >= 0x20 && c != 0x7F && c != '\\') {
            out += static_cast<char>(c);
        } else if (c == '\\') {
            out += "\\\\";
        } else if (c == '\n') {
            out += "\\n";
        } else if (c == '\r') {
            out += "\\r";
        } else if (c == '\t') {
            out += "\\t";
        } else {
            hexByte(c);
        }
    }
    return out;
}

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
    const std::string shownTag = escapeControls(tag, tag ? std::strlen(tag) : 0),
                      shownMessage = escapeControls(message, message ? std::strlen(message) : 0);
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
