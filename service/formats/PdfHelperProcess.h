// Runs the PDF helper program (vantor-pdf) for one request: the host
// process never parses a PDF. The helper is started with posix_spawn (no
// shell; descriptor 0 is the request in a sealed memory file, 1 one end of a
// socket pair for the answer, 2 the host's standard error, every other
// descriptor is closed), limits itself before it
// reads the file, and is killed when it has not answered by the wall-clock
// bound. See runPdfHelper for the limits.
#pragma once

#include <cstdint>
#include <string>

#include "foundation/ZelByteArray.h"
#include "service/formats/PdfHelperProtocol.h"

namespace pdfhelper {

// The file name of the program beside the shared library.
extern const char* const kProgramName;

// Limits for a document of size bytes: CPU time 2 s + 1 s per MB begun;
// address space 256 MB + 16 times the size (none in a sanitizer build,
// whose shadow memory alone exceeds it); stack 64 MB; the wall-clock bound
// the CPU limit twice over plus 5 s, of which the time the helper waits for
// a CPU on a loaded machine is not counted (HelperTime).
struct Limits {
    uint64_t cpuSeconds;
    uint64_t addressSpace;  // 0: not limited
    uint64_t stack;
    uint64_t wallSeconds;
};
Limits limitsFor(uint64_t size);

// The helper's path: set by setProgramPath, or kProgramName in the
// directory of the file that holds this code (libvantor.so).
std::string programPath();
// Chooses the program for code linked statically into another program (the
// tests); empty returns to the default. Not exported by libvantor.so.
void setProgramPath(const std::string& path);

// Sends the request, waits for the answer and for the helper's end. 0, or
// VANTOR_ERROR_PDF_UNREADABLE after an error-level log line saying what
// happened (the helper could not be started, ended by a signal or a limit,
// exited without an answer, or overran the wall-clock bound and was
// killed). Never raises a signal in the host.
uint32_t exchange(const Request& request, ZelByteArray& answer);

// A request for the operation on the document's bytes (which must outlive
// it), named name in the host's failure lines, with the host's log settings.
Request requestFor(Operation operation, const char* name, const ZelByteArray& document);

}  // namespace pdfhelper
