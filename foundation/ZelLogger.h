// The process-wide leveled logger: one appended line per message.
//
// Safe to call from several threads at once: each message is formatted in
// the calling thread's own buffer, and the lines are appended one at a time
// under a lock, so two messages never mix or interleave in the file.
#pragma once

#include <atomic>
#include <cstdarg>
#include <mutex>
#include <string>

enum ZelLogLevel { ZEL_LOG_ERROR = 1, ZEL_LOG_WARNING = 2, ZEL_LOG_INFO = 3, ZEL_LOG_DEBUG = 4 };

class ZelLogger {
public:
    constexpr ZelLogger() : m_fileName{}, m_hasFile(false), m_level(ZEL_LOG_ERROR) {}
    virtual ~ZelLogger() = default;

    virtual void info(int code, const char* tag, const char* format, ...)
        __attribute__((format(printf, 4, 5)));
    virtual void warning(int code, const char* tag, const char* format, ...)
        __attribute__((format(printf, 4, 5)));
    virtual void error(int code, const char* tag, const char* format, ...)
        __attribute__((format(printf, 4, 5)));
    virtual void debug(int code, const char* tag, const char* format, ...)
        __attribute__((format(printf, 4, 5)));
    virtual void setLogFile(const char* path);
    virtual void setLevel(int level);

    int getLevel() const { return m_level; }
    // Not to be called while another thread may set the file.
    const char* getLogFile() const { return m_fileName; }
    bool enabled(int messageLevel) const { return messageLevel <= m_level && m_hasFile; }

    void log(int messageLevel, const char* format, int code, const char* tag, va_list args);
    void writeLine(int messageLevel, const char* message, int code, const char* tag);

private:
    static constexpr int kMessageCapacity = 2000;

    std::mutex m_lock;  // guards m_fileName and the file's appends
    char m_fileName[260];
    std::atomic<bool> m_hasFile;
    std::atomic<int> m_level;
};

// The single instance, constant-initialised so that it works from the very
// first call into the library.
extern ZelLogger g_logger;

// Text from outside as the log writes it: each C0 control and DEL as \n,
// \r, \t or \xNN (a NUL among them: the text is never cut), a byte that is
// not well-formed UTF-8 as \xNN, a C1 control, U+2028 and U+2029 as \uNNNN,
// the backslash as \\; other UTF-8 as it is.
std::string escapeControls(const char* text, size_t length);
