// vantor-pdf: the one program that runs PoDoFo on a file. libvantor starts
// it for each PDF verification, reading or signing (service/formats/
// PdfHelperProcess.cpp): the request on descriptor 0, the answer written to
// descriptor 1, the document on 3 and, when it signs, the document it writes
// on 4; its standard error (2) is a memory file of the library's too. Then
// it ends. Its arguments are its limits, which it sets before it
// reads a byte of the request: whatever the file makes PoDoFo do (recurse
// without end, inflate a stream without end, loop), the helper ends, and the
// library in the host reports it.
//
//   vantor-pdf CPU-SECONDS ADDRESS-SPACE-BYTES STACK-BYTES
//
// Exit status: 0 answered, 2 a request it cannot read, 3 out of memory.
#include <sys/resource.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <new>

#include <podofo/podofo.h>

#include "foundation/ZelLogger.h"
#include "foundation/ZelMemoryFile.h"
#include "service/formats/PdfHelperLimits.h"
#include "service/formats/PdfHelperProtocol.h"
#include "service/pdfhelper/HelperAnswers.h"

namespace {

const int kBadRequest = 2;
const int kOutOfMemory = 3;

const int kRequest = 0, kAnswer = 1, kDocument = 3, kOutput = 4;

// Within what the host passed on (a service's LimitCPU=, a batch
// scheduler's address-space limit): a limit is only ever lowered, so that
// setting it cannot fail for want of privilege.
void limit(int resource, rlim_t soft, rlim_t hard, bool raiseSoft = false) {
    const pdfhelper::LimitValues v = pdfhelper::withinInherited(resource, soft, hard, raiseSoft);
    rlimit r{v.soft, v.hard};
    if (setrlimit(resource, &r) != 0) _exit(kBadRequest);
}

// RLIMIT_CPU: SIGXCPU at the soft limit, SIGKILL a second later. A stack
// limit raised after exec applies to the main thread's growth. No core
// files of a crashed helper.
void applyLimits(char** argv) {
    const unsigned long long cpu = std::strtoull(argv[1], nullptr, 10);
    const unsigned long long as = std::strtoull(argv[2], nullptr, 10);
    const unsigned long long stack = std::strtoull(argv[3], nullptr, 10);
    if (cpu == 0 || stack == 0) _exit(kBadRequest);
    limit(RLIMIT_CPU, cpu, cpu + 1);
    if (as) limit(RLIMIT_AS, as, as);
    limit(RLIMIT_STACK, stack, RLIM_INFINITY, true);
    limit(RLIMIT_CORE, 0, 0);
}

// The whole of a sealed memory file of exactly size bytes, read where it
// lies (PdfHelperProcess.cpp made it). Null when it is no such file.
const u8* mapSealed(ZelMemoryFile& file, uint64_t size) {
    static const u8 kEmpty = 0;
    uint64_t actual = 0;
    if (!file.size(actual) || actual != size) return nullptr;
    if (size == 0) return &kEmpty;  // an empty input, which PoDoFo refuses
    const u8* p = file.mapReadOnly(static_cast<size_t>(size));
    if (!p) _exit(errno == ENOMEM ? kOutOfMemory : kBadRequest);
    return p;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 4) return kBadRequest;
    applyLimits(argv);
    // PoDoFo's own diagnostics would only fill descriptor 2.
    PoDoFo::PdfError::EnableLogging(false);
    PoDoFo::PdfError::EnableDebug(false);
    try {
        ZelMemoryFile requestFile(kRequest), documentFile(kDocument);
        uint64_t size = 0;
        if (!requestFile.size(size) || size == 0 || size > 0xFFFFFFFFull) _exit(kBadRequest);
        const u8* message = mapSealed(requestFile, size);
        if (!message) _exit(kBadRequest);
        pdfhelper::Request request = pdfhelper::decodeRequest(message, static_cast<u32>(size));
        request.document = mapSealed(documentFile, request.documentLength);
        if (!request.document) _exit(kBadRequest);
        g_logger.setLogFile(request.logFile.c_str());
        g_logger.setLevel(request.logLevel);
        const ZelByteArray answer = request.operation == pdfhelper::Operation::ReadFields
                                        ? pdfhelper::answerFields(request)
                                        : pdfhelper::answerSignature(request, ZelMemoryFile(kOutput));
        // The answer is the last thing written: the library takes it whole
        // only once the process has ended.
        if (writeAll(kAnswer, answer.getData(), answer.getLength()) != 0) _exit(kBadRequest);
    } catch (const std::bad_alloc&) {
        _exit(kOutOfMemory);
    } catch (long code) {
        _exit(code == ZEL_ERROR_OUT_OF_MEMORY ? kOutOfMemory : kBadRequest);
    } catch (...) {
        _exit(kBadRequest);
    }
    // PoDoFo leaves what a damaged file made it allocate: the process ends
    // here, without the exit handlers that would report it.
    _exit(0);
}
