// The exception barrier of the exported functions, and the reason of a
// failure that recorded none.
#pragma once

#include <cstdint>
#include <cstdio>
#include <string>

#include "foundation/ZelFailure.h"
#include "foundation/ZelFile.h"
#include "foundation/ZelLogger.h"
#include "foundation/asn1/CASN1Exception.h"
#include "vantor.h"

// Runs body and returns its result; every exception becomes
// VANTOR_ERROR_GENERIC with one "__CATCH" line saying what was thrown, which
// is the failure's reason, so none crosses the C boundary. An exception
// thrown right after its failure line was written (failWith, then throw: the
// PKCS#12 reader) already has its line and reason; the catch is then only
// traced at debug level.
template <typename F>
uint32_t barrier(F&& body) {
    ZelFailureMark mark;
    try {
        return body();
    } catch (...) {
        const std::string words = exceptionInWords();
        const char* kind = "";
        try {
            throw;
        } catch (long) {
            kind = "Long ";
        } catch (const CASN1Exception&) {
            kind = "ASN1 ";
        } catch (...) {
        }
        if (mark.reported()) {
            g_logger.debug(0, "__CATCH", "Unexpected %sException: %s", kind, words.c_str());
            return VANTOR_ERROR_GENERIC;
        }
        return failWith(VANTOR_ERROR_GENERIC, "__CATCH", "Unexpected %sException: %s", kind, words.c_str());
    }
}

// A failure that reached the boundary without a reason (a code handed
// through from a component that logs its own way) gets one error line, with
// tag, naming the code in words, so that no failure goes without words.
void ensureFailureReason(uint32_t code, const char* tag);

// The failures of files named by the caller, in the same words everywhere:
// role says which file it is ("" for the input, "report ", "content file "...),
// why is the reason the readers and writers of foundation/ZelFile.h gave.
uint32_t unreadableFile(const char* tag, const char* role, const char* file, const ZelFileResult& why);
uint32_t unwritableFile(const char* tag, const char* role, const char* file, const ZelFileResult& why);
// Reads the whole of a file named by the caller into out: 0, or the code of
// its failure, with its one error line written (unreadableFile).
uint32_t readNamedFile(const char* tag, const char* role, const char* file, ZelByteArray& out);

// One exported working call: its failure's reason is kept from its start to
// its end (see foundation/ZelFailure.h), every exception ends at the barrier,
// and a failure without a recorded reason gets one. exitTag names the call
// in that line.
template <typename F>
uint32_t exportedCall(const char* exitTag, F&& body) {
    ZelFailureScope scope;
    uint32_t code = barrier(body);
    ensureFailureReason(code, exitTag);
    return code;
}

// The same with the call's trace lines: "--> name" with "<what>: <address>"
// on entry and "<-- name" with the same and the code on exit, whatever the
// outcome, so that every entry line has its exit line.
template <typename F>
uint32_t tracedCall(const char* name, const char* what, const void* address, F&& body) {
    char entryTag[64], exitTag[64], subject[64];
    std::snprintf(entryTag, sizeof entryTag, "--> %s", name);
    std::snprintf(exitTag, sizeof exitTag, "<-- %s", name);
    // Taken before the call: a cleanup releases what the address names.
    std::snprintf(subject, sizeof subject, "%s: %p", what, address);
    g_logger.info(0, entryTag, "%s", subject);
    uint32_t code = exportedCall(exitTag, body);
    g_logger.info(0, exitTag, "%s, Returns %x", subject, code);
    return code;
}
