// libFuzzer target for the signed document reader: parse the input as a CMS
// envelope (DER/BER, base64 or PEM text), then read every part the reader
// and the CMS classes hand out. Only the library's documented exception
// types may leave a call.
#include <cstddef>
#include <cstdint>
#include <cstdlib>

#include "pki/CSignedDocument.h"

namespace {

void check(bool ok) {
    if (!ok) std::abort();
}

// Keeps the work per input bounded for envelopes with many signers.
const u32 kMaxSigners = 8;

void readSignerInfo(const CSignerInfo& signer, const CASN1SetOf& certificates, int depth) {
    CIssuerAndSerialNumber sid = signer.getIssuerAndSerialNumber();
    check(sid.getTag() == 0x30);
    (void)signer.getDigestAlgorithm().getAlgorithm();
    CASN1SetOf signedAttrs = signer.getSignedAttributes();
    check(signedAttrs.getTag() == 0x31);
    check(signer.hasSignedAttributes() || signedAttrs.getCount() == 0);
    // The SET form re-encodes to DER that decodes back to the same value.
    ZelByteArray encoding;
    signedAttrs.toByteArray(encoding);
    check(CASN1Object(encoding) == signedAttrs);
    (void)signer.getEncryptedDigest().value.getLength();
    check(signer.getUnsignedAttributes().getTag() == 0x31);
    try {
        char time[32];
        signer.getSigningTime().getTime(time, sizeof time);
    } catch (long e) {
        check(e == -1L);
    }
    CContentInfo token = signer.getTimeStampToken();
    check(signer.hasTimeStampToken() == (token.getCount() >= 1));
    try {
        (void)token.getContent();
    } catch (const CASN1Exception&) {
    }
    try {
        (void)signer.findCertificate(certificates).getSubject();
    } catch (int e) {
        check(e == ZEL_ERROR_INVALID);
    }
    if (depth >= 2) return;
    CASN1SetOf counters = signer.getCountersignatures();
    for (u32 i = 0; i < counters.getCount() && i < kMaxSigners; ++i)
        readSignerInfo(CSignerInfo(counters.elementAt(i)), certificates, depth + 1);
}

void readDocument(const CSignedDocument& doc) {
    CSignedData sd = doc.getSignedData();
    (void)doc.getDigestAlgorithms().getCount();
    CASN1SetOf certificates = doc.getCertificates();
    check(certificates.getTag() == 0x31);
    u32 signers = doc.getSignerInfos().getCount();
    for (u32 i = 0; i < signers && i < kMaxSigners; ++i) {
        readSignerInfo(doc.getSignerInfo(i), certificates, 0);
        try {
            (void)doc.getSignerCertificate(i).getSerialNumber();
        } catch (int e) {
            check(e == ZEL_ERROR_INVALID);
        }
    }
    check(doc.getSignerInfo(signers).getCount() == 0);
    if (doc.isDetached()) {
        try {
            sd.setContent(ZelByteArray(reinterpret_cast<const u8*>("content"), 7));
            check(sd.getContentInfo().getCount() == 2);
        } catch (int) {
            // A SignedData without an element 2.
        }
    } else {
        ZelByteArray content;
        doc.getContent(content);
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size > 0x7FFFFFFF) return 0;
    try {
        CSignedDocument doc(data, static_cast<int>(size));
        try {
            readDocument(doc);
        } catch (const CASN1Exception&) {
            // Malformed DER inside a part (for example a segmented content).
        }
    } catch (const CASN1Exception&) {
    } catch (int e) {
        check(e == 1 || e == ZEL_ERROR_BAD_ENCODING || e == ZEL_ERROR_INVALID);
    } catch (long e) {
        check(e == ZEL_ERROR_INDEX_OUT_OF_RANGE);
    }
    return 0;
}
