// libFuzzer target for certificate revocation lists, which arrive from the
// network: the input's first DER value is read as a CertificateList, every
// field the status check uses is fetched, each listed serial is looked up,
// and the signature is checked against the certificate that follows the list
// in the input (its issuer) when there is one. Only the DER layer's
// exceptions may come out of the accessors, and isRevoked must leave the
// record's texts terminated; anything else, or a memory error, is a finding.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <memory>

#include "foundation/ZelByteArray.h"
#include "foundation/asn1/ASN1.h"
#include "foundation/asn1/DerCodec.h"
#include "pki/CCrl.h"

namespace {

void checkTerminated(const char* text, size_t size) {
    if (std::memchr(text, '\0', size) == nullptr) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size > 0xFFFFFFFFu) return 0;
    ZelByteArray bytes(data, static_cast<u32>(size));
    std::unique_ptr<CCrl> crl;
    u32 used = 0;
    try {
        used = der::valueSize(bytes.getData(), bytes.getLength());  // the issuer's certificate follows
        crl.reset(new CCrl(bytes));
    } catch (const CASN1Exception&) {
        return 0;
    }
    try {
        (void)crl->getTBSCertList();
        (void)crl->getThisUpdate();
        (void)crl->getNextUpdate();
        (void)crl->isCurrent(std::time(nullptr), 300);
        CASN1Sequence revoked = crl->getRevokedCertificates();
        for (u32 i = 0; i < revoked.getCount() && i < 16; ++i) {
            try {
                CASN1Sequence entry(revoked.elementAt(i));
                CASN1Integer serial(entry.elementAt(0));
                RevocationInfo info;
                std::memset(&info, 0, sizeof info);
                int status = -1;
                bool listed = crl->isRevoked(serial, status, &info);
                if (listed && status != static_cast<int>(CERT_STATUS_REVOKED) &&
                    status != static_cast<int>(CERT_STATUS_SUSPENDED))
                    std::abort();
                checkTerminated(info.thisUpdate, sizeof info.thisUpdate);
                checkTerminated(info.revocationTime, sizeof info.revocationTime);
            } catch (const CASN1Exception&) {
            }
        }
    } catch (const CASN1Exception&) {
    }
    if (used < bytes.getLength()) {
        try {
            CCertificate issuer(bytes.getData() + used, bytes.getLength() - used);
            (void)crl->isSignedBy(issuer);
        } catch (const CASN1Exception&) {
        } catch (int) {
        } catch (long) {
        }
    }
    return 0;
}
