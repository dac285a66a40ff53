/*
 * Builds an OCSP request for one certificate: makeCertID hashes the issuer name and the issuer key
 * with SHA-1 into a CertID, and the constructor nests it as Request, requestList and tbsRequest
 * inside itself. getCertID walks the same nesting back down, so it depends on the layout the
 * constructor builds.
 */
#include "pki/COCSPRequest.h"

#include "foundation/crypto/SHA1.h"
#include "pki/AlgorithmOids.h"

namespace {

ZelByteArray sha1Of(const u8* data, u32 length) {
    SHA1Context sha;
    sha.input(data, length);
    if (!sha.result()) throw ZEL_ERROR_INVALID;
    ZelByteArray out;
    // The five 32-bit SHA-1 state words are written most significant byte first, giving the
    // 20-byte digest.
    for (int i = 0; i < 5; ++i) {
        out.append(static_cast<u8>(sha.H[i] >> 24));
        out.append(static_cast<u8>(sha.H[i] >> 16));
        out.append(static_cast<u8>(sha.H[i] >> 8));
        out.append(static_cast<u8>(sha.H[i]));
    }
    return out;
}

// Each call adds one SEQUENCE level around child.
CASN1Sequence wrap(const CASN1Object& child) {
    CASN1Sequence s;
    s.addElement(child);
    return s;
}

}  // namespace

CASN1Sequence COCSPRequest::makeCertID(const CCertificate& certificate, const CCertificate& issuer) {
    ZelByteArray issuerName;
    certificate.getIssuer().toByteArray(issuerName);

    CASN1BitString key = issuer.getTBSCertificate().getSubjectPublicKeyInfo().getPublicKey();
    // A BIT STRING's first content octet counts unused bits; it must be 0 and is left out of the
    // hash, hence the +1 and -1 below.
    if (key.getTag() != 0x03 || key.value.getLength() < 1 || key.value.get(0) != 0) throw ZEL_ERROR_BAD_ENCODING;

    CASN1Sequence certId;
    certId.addElement(CAlgorithmIdentifier(algoid::kSha1));
    certId.addElement(CASN1OctetString(sha1Of(issuerName.getData(), issuerName.getLength())));
    certId.addElement(CASN1OctetString(sha1Of(key.value.getData() + 1, key.value.getLength() - 1)));
    certId.addElement(certificate.getSerialNumber());
    return certId;
}

COCSPRequest::COCSPRequest(const CCertificate& certificate, const CCertificate& issuer) {
    CASN1Sequence request = wrap(makeCertID(certificate, issuer));
    CASN1Sequence requestList = wrap(request);
    CASN1Sequence tbsRequest = wrap(requestList);
    addElement(tbsRequest);
}

CASN1Sequence COCSPRequest::getCertID() const {
    CASN1Sequence tbsRequest(elementAt(0));
    CASN1Sequence requestList(tbsRequest.elementAt(0));
    CASN1Sequence request(requestList.elementAt(0));
    return CASN1Sequence(request.elementAt(0));
}
