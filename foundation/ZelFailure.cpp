/*
 * Keeps a per-thread failure count and, while a ZelFailureScope is open, the words of the latest
 * failWith. failWith logs the failure and bumps the count that ZelFailureMark snapshots.
 * refuseWith logs and fills a ZelVerdict but touches neither the count nor the reason, so a
 * refusal never makes a mark report.
 */
#include "foundation/ZelFailure.h"

#include <cstdarg>
#include <cstdio>
#include <exception>
#include <new>

#include "foundation/ZelByteArray.h"
#include "foundation/ZelFile.h"
#include "foundation/ZelLogger.h"
#include "foundation/asn1/CASN1Exception.h"

namespace {

thread_local int t_scopeDepth = 0;
thread_local std::string t_reason;
thread_local unsigned long t_failures = 0;  // lines written by failWith

const std::string kNone;

// The message, bounded as the logger bounds its own.
struct Words {
    char text[2000];
    Words(const char* format, va_list args) {
        // Longer messages are cut to 1999 characters; a null format or a formatting error gives
        // empty words.
        if (!format || std::vsnprintf(text, sizeof text, format, args) < 0) text[0] = '\0';
    }
};

}  // namespace

uint32_t failWith(uint32_t code, const char* tag, const char* format, ...) {
    va_list args;
    va_start(args, format);
    Words message(format, args);
    va_end(args);
    const char* words = message.text;
    g_logger.error(static_cast<int>(code), tag, "%s", words);
    ++t_failures;
    if (t_scopeDepth > 0) {
        // The copy may throw, and failWith must still return code.
        try {
            t_reason = words;
        } catch (...) {
            // The line is written; only the copy for the report is lost.
        }
    }
    return code;
}

const std::string& failureReason() { return t_scopeDepth > 0 ? t_reason : kNone; }

ZelFailureScope::ZelFailureScope() {
    // Only the outermost scope clears the reason, on entry and on exit, so a nested scope keeps
    // its caller's reason.
    if (t_scopeDepth++ == 0) t_reason.clear();
}

ZelFailureScope::~ZelFailureScope() {
    if (--t_scopeDepth == 0) t_reason.clear();
}

void refuseWith(ZelVerdict* verdict, const char* tag, const char* format, ...) {
    va_list args;
    va_start(args, format);
    Words message(format, args);
    va_end(args);
    if (verdict && verdict->isQuiet())
        g_logger.debug(0, tag, "%s", message.text);
    else
        g_logger.error(0, tag, "%s", message.text);
    if (verdict) verdict->add(message.text);
}

void ZelVerdict::add(const std::string& words) {
    // Words found anywhere in the joined text, even inside longer words, are skipped.
    if (words.empty() || m_words.find(words) != std::string::npos) return;
    if (!m_words.empty()) m_words += "; ";
    m_words += words;
}

ZelFailureMark::ZelFailureMark() : m_count(t_failures) {}

// Any failWith since construction answers true, even one whose reason was later replaced.
bool ZelFailureMark::reported() const { return t_failures != m_count; }

std::string exceptionInWords() {
    try {
        // Rethrowing the current exception lets the handlers below classify it, tried in the order
        // written.
        throw;
    } catch (const CASN1ObjectNotFoundException& e) {
        return *e.getMessage() ? e.getMessage() : "a DER value is missing where one is expected";
    } catch (const CASN1ParsingException& e) {
        // A message equal to a default-constructed one is replaced by fixed words.
        return std::string(e.getMessage()) == CASN1ParsingException().getMessage() ? "malformed or truncated DER"
                                                                                  : e.getMessage();
    } catch (const CASN1Exception& e) {
        return *e.getMessage() ? e.getMessage() : "unexpected DER structure";
    } catch (long v) {
        if (v == ZEL_ERROR_OUT_OF_MEMORY) return "out of memory";
        if (v == ZEL_ERROR_INDEX_OUT_OF_RANGE) return "the data ends before the structure it holds";
        if (v == ZEL_ERROR_OPEN_FAILED) return "the file cannot be opened";
        if (v == ZEL_ERROR_HEX_TEXT) return "text that is not hexadecimal";
        return "error " + std::to_string(v);
    } catch (int v) {
        if (v == ZEL_ERROR_BAD_ENCODING) return "not the DER encoding expected";
        if (v == ZEL_ERROR_INVALID) return "an unexpected structure";
        return "error " + std::to_string(v);
    } catch (const std::bad_alloc&) {
        return "out of memory";
    } catch (const std::exception& e) {
        return e.what();
    } catch (const char* text) {
        return text ? text : "unknown error";
    } catch (...) {
        return "unknown error";
    }
}
