// libFuzzer target for OCSP responses, which arrive from the network: the
// input's first DER value is read as an OCSPResponse and every field the
// status check uses is fetched; the acceptance rules run against the
// certificate that follows the response in the input (the responder's
// issuer), or against the response's own first certificate. Only the DER
// layer's exceptions may come out of the accessors, and accept() must not
// throw at all; anything else, or a memory error, is a finding.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <ctime>
#include <memory>

#include "foundation/ZelByteArray.h"
#include "foundation/asn1/ASN1.h"
#include "foundation/asn1/DerCodec.h"
#include "pki/CCrl.h"
#include "pki/COCSPResponse.h"

namespace {

void readSingle(const CSingleResponse& single) {
    (void)single.getCertID();
    (void)single.getThisUpdate();
    (void)single.getNextUpdate();
    (void)single.getRevocationTime();
    int status = single.getStatus();
    if (status < -1 || status > static_cast<int>(CERT_STATUS_UNKNOWN)) std::abort();
    (void)single.isCurrent(std::time(nullptr), 300);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size > 0xFFFFFFFFu) return 0;
    ZelByteArray bytes(data, static_cast<u32>(size));
    std::unique_ptr<COCSPResponse> response;
    u32 used = 0;
    try {
        used = der::valueSize(bytes.getData(), bytes.getLength());  // the issuer's certificate follows
        response.reset(new COCSPResponse(bytes));
    } catch (const CASN1Exception&) {
        return 0;
    }
    try {
        (void)response->getResponseStatus();
    } catch (const CASN1Exception&) {
    }
    std::unique_ptr<CCertificate> responder;
    try {
        CBasicOCSPResponse basic = response->getBasicResponse();
        (void)basic.getTBSResponseData();
        (void)basic.getSignature();
        CASN1Sequence responses = basic.getResponses();
        for (u32 i = 0; i < responses.getCount() && i < 8; ++i) {
            try {
                readSingle(CSingleResponse(responses.elementAt(i)));
            } catch (const CASN1Exception&) {
            }
        }
        CASN1Object certificate = basic.getFirstCertificate();
        if (certificate.getTag() != 0) responder.reset(new CCertificate(certificate));
    } catch (const CASN1Exception&) {
    } catch (int) {  // a certificate that does not parse
    } catch (long) {
    }
    try {
        readSingle(response->getFirstSingleResponse());
    } catch (const CASN1Exception&) {
    }

    // The issuer: a certificate behind the response, else the responder's.
    std::unique_ptr<CCertificate> issuer;
    if (used < bytes.getLength()) {
        try {
            issuer.reset(new CCertificate(bytes.getData() + used, bytes.getLength() - used));
        } catch (...) {
        }
    }
    const CCertificate* against = issuer ? issuer.get() : responder.get();
    if (against) {
        CASN1Object certID;
        try {
            certID = response->getFirstSingleResponse().getCertID();
        } catch (const CASN1Exception&) {
        }
        int acceptance = response->accept(certID, *against, std::time(nullptr), 300);
        if (acceptance < COCSPResponse::ACCEPTED || acceptance > COCSPResponse::BAD_STATUS) std::abort();
    }
    return 0;
}
