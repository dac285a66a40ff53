// A reason for every failure: the one error line of a failure, and its text
// kept for the exported call that returns the failure's code.
//
// The point that detects a failure returns its code through failWith:
//
//     return failWith(VANTOR_ERROR_INVALID_FILE, "<-- verify_p7m",
//                     "%s: not a CMS SignedData (%s)", file, detail);
//
// which writes that failure's one error line (the code in the line's code
// field, the words as its message) and keeps the words as the reason of the
// exported call in progress. Whoever passes the code up returns it as it is
// and writes no further error line. The exported boundary opens a
// ZelFailureScope for each call; when the call fails without a recorded
// reason it writes one line naming the code, and the XML report writes the
// reason beside the code. Outside a scope (internal callers, unit tests)
// failWith only logs.
//
// The reason is kept per thread, as each exported call runs to completion on
// its caller's thread.
#pragma once

#include <cstdint>
#include <string>

// Writes the failure's error line and records its words as the reason of the
// call in progress (a later failure of the same call replaces it). Returns
// code.
uint32_t failWith(uint32_t code, const char* tag, const char* format, ...) __attribute__((format(printf, 3, 4)));

// The words of the last failure recorded in the current scope; empty when
// none was recorded or no scope is open.
const std::string& failureReason();

// An exported call in progress: the reason starts empty and is dropped when
// the outermost scope of the thread ends.
class ZelFailureScope {
public:
    ZelFailureScope();
    ~ZelFailureScope();
    ZelFailureScope(const ZelFailureScope&) = delete;
    ZelFailureScope& operator=(const ZelFailureScope&) = delete;
};

// A point in the current thread's work: reported() tells whether a failure
// line was written since (by failWith), so that a caller passing up the code
// of a callee that may or may not have written one (a signer, a PKCS#11
// module, a format layer) writes the line only when it did not:
//
//     ZelFailureMark mark;
//     u32 rv = signer->Login(pin);
//     if (rv != 0 && !mark.reported()) failWith(rv, tag, "login refused (%s)", ...);
class ZelFailureMark {
public:
    ZelFailureMark();
    bool reported() const;

private:
    unsigned long m_count;
};

// ---- The reason of a verdict ----
//
// A signature or time stamp that is checked and found not valid is no
// failure of the call: the call returns 0 and the record's status word
// holds the verdict. The check says why in words with refuseWith: one error
// line (code 0, as the call goes on) whose words it adds to the ZelVerdict
// its caller handed in. The verdict is a value: the flow that fills the
// record keeps it with that record (service/records.h), and the report
// writes its words beside the record's verdict.
//
//     ZelVerdict why;                                          // the flow
//     record->status = signedData.verify(i, record->revocationInfo, &why);
//     keepVerdict(records, count, i, why);
//
//     refuseWith(why, kTag, "digest algorithm %s is not supported", name);  // the check
class ZelVerdict {
public:
    // Adds words whose error line is written (several are joined by "; ";
    // the same words twice, a check made again, are said once).
    void add(const std::string& words);
    // The verdict's own words in place of the status word's (a time stamp
    // whose signature holds but whose certificate may not stamp).
    void setHeadline(const std::string& headline) { m_headline = headline; }
    const std::string& words() const { return m_words; }
    const std::string& headline() const { return m_headline; }
    bool empty() const { return m_words.empty() && m_headline.empty(); }
    // A verdict a caller asks for to decide, not to report: the caller
    // writes the one error line of its own failure, so refuseWith writes
    // the lines of this verdict's refusals at debug level.
    static ZelVerdict quiet() {
        ZelVerdict verdict;
        verdict.m_quiet = true;
        return verdict;
    }
    bool isQuiet() const { return m_quiet; }

private:
    std::string m_words;
    std::string m_headline;
    bool m_quiet = false;
};

// Writes the refusal's error line and adds its words to verdict (null: the
// line only).
void refuseWith(ZelVerdict* verdict, const char* tag, const char* format, ...) __attribute__((format(printf, 3, 4)));

// The exception being handled, in words ("malformed or truncated DER", a
// DER exception's own message, "out of memory", ...). Only to be called
// inside a catch handler.
std::string exceptionInWords();
