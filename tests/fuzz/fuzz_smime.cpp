// libFuzzer target for the ".m7m" message splitter: the input, held in a
// block of exactly its size, is split into its parts and the time-stamp part
// decoded. The splitter throws nothing but an allocation failure; the parts
// it hands out are pieces of the message, never longer than it; any memory
// error (a search past the last byte) is a finding.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <memory>

#include "service/formats/SMimeParts.h"

namespace {

void check(bool ok) {
    if (!ok) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size > 0xFFFFFFFFu) return 0;
    std::unique_ptr<u8[]> message(new u8[size]);
    if (size) std::memcpy(message.get(), data, size);
    SMimeParts parts;
    int code = parts.parseSMime(message.get(), static_cast<u32>(size));
    check(code == 0 || code == -1);
    check(parts.pkcs7Part.getLength() + static_cast<size_t>(parts.timeStampPart.getLength()) <= size);
    ZelByteArray reply;
    check(parts.getTimeStampPart(reply) == 0);
    check(reply.getLength() <= parts.timeStampPart.getLength());
    return 0;
}
