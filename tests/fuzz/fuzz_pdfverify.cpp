// libFuzzer target for PDF verification: the input is written to a file
// and verified by the .pdf flow as vantor_verify_verify runs it, then every
// record handed out is read and released. Exceptions are the flow's way to
// end (the exported function turns them into a result code); crashes,
// sanitizer reports and hangs are what this target looks for.
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>

#include "service/contexts.h"
#include "service/flows.h"
#include "service/records.h"

namespace {

// One scratch file per fuzzing process, in memory where the system has it.
std::string scratchFile() {
    const char* base = access("/dev/shm", W_OK) == 0 ? "/dev/shm" : "/tmp";
    return std::string(base) + "/fuzz_pdfverify." + std::to_string(getpid()) + ".pdf";
}

void readRecord(const SignerRecord& r) {
    volatile size_t sink = std::strlen(r.subject) + std::strlen(r.serial) + std::strlen(r.issuer) +
                           std::strlen(r.digestAlgorithm) + static_cast<size_t>(r.certificateLength);
    for (int32_t i = 0; i < r.extensionCount; ++i) sink = sink + std::strlen(r.extensions[i]);
    if (r.timeStamp) sink = sink + std::strlen(r.timeStamp->timeStampSerial);
    (void)sink;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static const std::string path = scratchFile();
    FILE* f = std::fopen(path.c_str(), "wb");
    if (!f) return 0;
    std::fwrite(data, 1, size, f);
    std::fclose(f);

    VerifyContext ctx;
    std::snprintf(ctx.inputFile, sizeof ctx.inputFile, "%s", path.c_str());
    ctx.inputFileType = VANTOR_FILETYPE_PDF;
    SignerList* signers = nullptr;
    try {
        verify_pdf(&ctx, &signers, nullptr);
    } catch (...) {
    }
    if (signers) {
        for (int32_t i = 0; i < signers->count; ++i) readRecord(signers->records[i]);
        releaseSignerList(signers);
    }
    return 0;
}
