// vantor-pdf: the one program that runs PoDoFo on a file. libvantor starts
// it for each PDF verification, reading or signing (service/formats/
// PdfHelperProcess.cpp): one request in the file on descriptor 0, one
// answer on descriptor 1, then it ends. Its arguments are its limits, which it sets
// before it reads a byte of the request: whatever the file makes PoDoFo do
// (recurse without end, inflate a stream without end, loop), the helper
// ends, and the library in the host reports it.
//
//   vantor-pdf CPU-SECONDS ADDRESS-SPACE-BYTES STACK-BYTES REQUEST-BYTES
//
// Exit status: 0 answered, 2 a request it cannot read, 3 out of memory.
#include <sys/mman.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <new>

#include <podofo/podofo.h>

#include "foundation/ZelLogger.h"
#include "service/formats/PdfHelperProtocol.h"
#include "service/pdfhelper/HelperAnswers.h"

namespace {

const int kBadRequest = 2;
const int kOutOfMemory = 3;

void limit(int resource, rlim_t soft, rlim_t hard) {
    rlimit r{soft, hard};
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
    rlimit current{};
    getrlimit(RLIMIT_STACK, &current);
    const rlim_t wanted = current.rlim_max == RLIM_INFINITY ? stack : std::min<rlim_t>(stack, current.rlim_max);
    limit(RLIMIT_STACK, wanted, current.rlim_max);
    limit(RLIMIT_CORE, 0, 0);
}

// The request is the sealed memory file on descriptor 0 (PdfHelperProcess.cpp),
// read where it lies. Null when it is no file of the size announced.
const u8* mapRequest(unsigned long long size) {
    struct stat st {};
    if (size == 0 || fstat(0, &st) != 0 || !S_ISREG(st.st_mode) ||
        static_cast<unsigned long long>(st.st_size) != size)
        return nullptr;
    void* p = mmap(nullptr, static_cast<size_t>(size), PROT_READ, MAP_PRIVATE, 0, 0);
    if (p == MAP_FAILED) _exit(errno == ENOMEM ? kOutOfMemory : kBadRequest);
    return static_cast<const u8*>(p);
}

bool writeAll(int fd, const ZelByteArray& bytes) {
    const u8* p = bytes.getData();
    size_t left = bytes.getLength();
    while (left) {
        ssize_t n = write(fd, p, left);
        if (n < 0) {
            if (errno == EINTR) continue;
            return false;
        }
        p += n;
        left -= static_cast<size_t>(n);
    }
    return true;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 5) return kBadRequest;
    applyLimits(argv);
    const unsigned long long size = std::strtoull(argv[4], nullptr, 10);
    // PoDoFo's own diagnostics would go to the host's standard error.
    PoDoFo::PdfError::EnableLogging(false);
    PoDoFo::PdfError::EnableDebug(false);
    try {
        if (size > 0xFFFFFFFFull) _exit(kBadRequest);
        const u8* bytes = mapRequest(size);
        if (!bytes) _exit(kBadRequest);
        // The request views the document where it is mapped.
        const pdfhelper::Request request = pdfhelper::decodeRequest(bytes, static_cast<u32>(size));
        g_logger.setLogFile(request.logFile.c_str());
        g_logger.setLevel(request.logLevel);
        const ZelByteArray answer = request.operation == pdfhelper::Operation::ReadFields
                                        ? pdfhelper::answerFields(request)
                                        : pdfhelper::answerSignature(request);
        if (!writeAll(1, answer)) _exit(kBadRequest);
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
