// The process-wide leveled logger: one appended line per message.
#pragma once

#include <cstdarg>

enum ZelLogLevel { ZEL_LOG_ERROR = 1, ZEL_LOG_WARNING = 2, ZEL_LOG_INFO = 3, ZEL_LOG_DEBUG = 4 };

class ZelLogger {
public:
    constexpr ZelLogger() : m_fileName{}, m_level(ZEL_LOG_ERROR), m_message{} {}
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
    const char* getLogFile() const { return m_fileName; }
    bool enabled(int messageLevel) const { return messageLevel <= m_level && m_fileName[0] != '\0'; }

    void log(int messageLevel, const char* format, int code, const char* tag, va_list args);
    void writeLine(int messageLevel, const char* message, int code, const char* tag);

private:
    char m_fileName[260];
    int m_level;
    char m_message[2000];
};

// The single instance, constant-initialised so that it works from the very
// first call into the library.
extern ZelLogger g_logger;
