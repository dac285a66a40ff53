// libFuzzer target for the time-stamp structures: the input is read as a
// TimeStampResp, a TimeStampToken, a TSTInfo, a TimeStampedData and a
// TimeStampReq, and every field the client and the verification flows use
// is fetched. Only the DER layer's exceptions (and the signer lookup's
// ZEL_ERROR_INVALID) may come out; any other exception or memory error is a
// finding.
#include <cstddef>
#include <cstdint>

#include "tests/pki/test_timestamp_walk.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size > 0xFFFFFFFFu) return 0;
    tswalk::walkAll(data, static_cast<u32>(size));
    return 0;
}
