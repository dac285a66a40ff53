// Runs the PDF helper program (vantor-pdf) for one request: the host
// process never parses a PDF. The helper is the file beside the library,
// opened once when the library is loaded; it is started from that open file
// (no search, no shell), with the host's signals neither blocked nor caught,
// and these descriptors only:
//   0 the request (a sealed memory file), 1 the answer (a memory file it
//   writes), 2 the host's standard error, 3 the document (a sealed memory
//   file), 4 the document it writes, when it signs (a memory file).
// It limits itself before it reads the request, and ends when the thread
// that started it ends (which is the thread waiting for it in the same
// call) or the host process ends. The library waits for its end through a
// process descriptor, never by a process id, and kills it when it has not
// ended by the wall-clock bound. See limitsFor for the limits.
#pragma once

#include <cstdint>
#include <string>

#include "foundation/ZelByteArray.h"
#include "foundation/ZelMemoryFile.h"
#include "service/formats/PdfHelperProtocol.h"

namespace pdfhelper {

// The file name of the program beside the shared library.
extern const char* const kProgramName;

// Limits for a document of size bytes: CPU time 2 s + 1 s per MB begun;
// address space 256 MB + 16 times the size (none of its own in a sanitizer
// build, whose shadow memory alone exceeds it); stack 64 MB; each never
// above what the host process itself may use (the helper inherits its
// limits, and may lower them but not raise them). The wall-clock bound is
// the CPU limit twice over plus 5 s, not counting the time the helper waits
// for a processor on a loaded machine (up to nine bounds more).
struct Limits {
    uint64_t cpuSeconds;
    uint64_t addressSpace;  // 0: not limited
    uint64_t stack;
    uint64_t wallSeconds;
};
Limits limitsFor(uint64_t size);

// What setrlimit may be given for a resource in this process: the wanted
// soft and hard values, lowered to the process's own (RLIM_INFINITY: no
// limit) so that setting them never needs a privilege. The soft value stays
// within the process's soft value too, unless raiseSoft (the stack, which a
// deep file needs above the usual 8 MB), where only the hard value bounds it.
struct LimitValues {
    uint64_t soft;
    uint64_t hard;
};
LimitValues withinInherited(int resource, uint64_t soft, uint64_t hard, bool raiseSoft = false);

// The helper's canonical path: kProgramName in the real directory of the
// file that holds this code (libvantor.so), as found when it was loaded, or
// the program chosen by setProgramPath.
std::string programPath();
// Chooses the program for code linked statically into another program (the
// tests); empty returns to the one beside the library. Not exported by
// libvantor.so.
void setProgramPath(const std::string& path);

// Sends the request, waits for the helper's end and reads its answer. The
// document is request.document, copied into a sealed memory file, or the
// sealed memory file document when one is given. When written is given (a
// signature), it receives the document the helper wrote, sealed against any
// change. 0, or VANTOR_ERROR_PDF_UNREADABLE after an
// error-level log line saying what happened (the helper could not be
// started, ended by a signal or a limit, ended without a complete answer,
// or overran the wall-clock bound and was killed). Never raises a signal in
// the host and never signals a process it did not start.
uint32_t exchange(const Request& request, ZelByteArray& answer, ZelMemoryFile* written = nullptr,
                  const ZelMemoryFile* document = nullptr);

// A request for the operation on the document's bytes (which must outlive
// it), named name in the host's failure lines, with the host's log settings.
Request requestFor(Operation operation, const char* name, const ZelByteArray& document);

}  // namespace pdfhelper
