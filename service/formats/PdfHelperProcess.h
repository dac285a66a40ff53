// Runs the PDF helper program (vantor-pdf) for one request: the host
// process never parses a PDF. The helper is the file beside the library,
// opened once when the library is loaded; it is started from that open file
// (no search, no shell), with the host's signals neither blocked nor caught,
// and these descriptors only, each a memory file:
//   0 the request (sealed), 1 the answer it writes, 2 its standard error
//   (whose start a failure line quotes), 3 the document (sealed), 4 the
//   document it writes, when it signs (closed otherwise).
// They take no numbers beyond those: a host with few descriptors left
// (RLIMIT_NOFILE) needs about seven free, and one that has fewer gets a
// failure line that says so.
// It limits itself before it reads the request, and ends when the thread
// that started it ends (which is the thread waiting for it in the same
// call) or the host process ends. The library waits for its end through a
// process descriptor, never by a process id, and kills it when it has not
// ended by the wall-clock bound. See limitsFor for the limits.
#pragma once

#include <string>

#include "foundation/ZelByteArray.h"
#include "foundation/ZelMemoryFile.h"
#include "service/formats/PdfHelperLimits.h"
#include "service/formats/PdfHelperProtocol.h"

namespace pdfhelper {

// The file name of the program beside the shared library.
extern const char* const kProgramName;

// The helper's canonical path: kProgramName in the real directory of the
// file that holds this code (libvantor.so), as found when it was loaded, or
// the program chosen by setProgramPath.
std::string programPath();
// Chooses the program for code linked statically into another program (the
// tests); empty returns to the one beside the library. Not exported by
// libvantor.so.
void setProgramPath(const std::string& path);

// A request for the operation, named name in the host's failure lines, with
// the host's log settings. The document goes to exchange beside it.
Request requestFor(Operation operation, const char* name);

// Sends the request with the document (a sealed memory file, or the
// caller's bytes, copied into one), waits for the helper's end and reads
// its answer. When written is given (a signature), it receives the document
// the helper wrote, sealed against any change. 0, or
// VANTOR_ERROR_PDF_UNREADABLE after an error-level log line saying what
// happened (the helper could not be started, ended by a signal or a limit,
// ended without a complete answer, or overran the wall-clock bound and was
// killed), written once the call's own descriptors are closed again. Never
// raises a signal in the host and never signals a process it did not start.
uint32_t exchange(const Request& request, const ZelMemoryFile& document, ZelByteArray& answer,
                  ZelMemoryFile* written = nullptr);
uint32_t exchange(const Request& request, const ZelByteArray& document, ZelByteArray& answer);

}  // namespace pdfhelper
