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
// holds the verdict. Where the word cannot say why (a digest the library
// does not compute, a time-stamp token without its certificate), the check
// says it with refuseWith: one error line (code 0, as the call goes on)
// whose words become the reason of the verdict being made, which the report
// writes beside that verdict:
//
//     ZelVerdict verdict(record);     // the flow, around the check
//     record->status = signedData.verify(i, record->revocationInfo);
//
//     refuseWith(kTag, "digest algorithm %s is not supported", name);  // the check
void refuseWith(const char* tag, const char* format, ...) __attribute__((format(printf, 2, 3)));

// The record whose verdict is being made, from construction to destruction:
// the words of each refuseWith meanwhile on this thread (the innermost
// verdict open takes them; several are joined by "; ") become its reason,
// kept until the outermost ZelFailureScope ends. Outside a scope, and with no
// verdict open, refuseWith only logs.
class ZelVerdict {
public:
    explicit ZelVerdict(const void* record);
    ~ZelVerdict();
    ZelVerdict(const ZelVerdict&) = delete;
    ZelVerdict& operator=(const ZelVerdict&) = delete;
    const void* record() const { return m_record; }

private:
    const void* m_record;
    ZelVerdict* m_outer;
};

// Gives the record's verdict these words as a reason, as refuseWith does
// for the verdict open: for checks whose error line was written before the
// record existed (an XML signature is validated as its file is loaded).
void addVerdictReason(const void* record, const std::string& words);

// The reason given for the record's verdict in the current scope; "" when
// none.
std::string verdictReason(const void* record);

// The exception being handled, in words ("malformed or truncated DER", a
// DER exception's own message, "out of memory", ...). Only to be called
// inside a catch handler.
std::string exceptionInWords();
