// libFuzzer target for XML signature verification: parse the input, find
// its ds:Signature elements, run core validation (references, transforms,
// canonicalisation, signature value) and the status word of each. Only the
// library's documented exception types may leave a call.
#include <cstddef>
#include <cstdint>
#include <cstdlib>

#include "foundation/asn1/CASN1Exception.h"
#include "service/formats/CXAdESVerifier.h"
#include "vantor.h"

namespace {

void check(bool ok) {
    if (!ok) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    try {
        CXAdESVerifier verifier;
        if (!verifier.LoadMemory(data, size, nullptr)) {
            check(verifier.getCount() == 0);
            check(verifier.Verify(0, nullptr) == 0xFFFFFFFFu);
            return 0;
        }
        check(verifier.getCount() > 0);
        for (int i = 0; i < verifier.getCount(); ++i) {
            const XAdESSignatureInfo& info = verifier.getSignature(i);
            check(info.digestCode >= 1 && info.digestCode <= 3);
            (void)verifier.GetDigestAlgorithmOid(i);
            u32 word = verifier.Verify(i, nullptr);
            // Without a certificate nothing can be valid: at most the
            // partial bit a signature that does not verify carries.
            if (!info.x509Certificate)
                check((word & ~VANTOR_STATUS_PARTIAL_COVERAGE) == 0 && !info.coreValid);
        }
    } catch (const CASN1Exception&) {
        // A certificate whose DER is malformed.
    } catch (int e) {
        check(e == ZEL_ERROR_BAD_ENCODING);
    }
    return 0;
}
