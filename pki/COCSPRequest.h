// OCSP request (RFC 6960 §4.1) for one certificate.
#pragma once

#include "pki/CCertificate.h"

// OCSPRequest ::= SEQUENCE { tbsRequest SEQUENCE { requestList SEQUENCE {
//   Request SEQUENCE { reqCert CertID } } } }
// No version (v1 is the default), no requestorName, no nonce, no request
// extensions and no signature: what `openssl ocsp -no_nonce` sends.
class COCSPRequest : public CASN1Sequence {
public:
    // `issuer` is the CA certificate that issued `certificate`.
    COCSPRequest(const CCertificate& certificate, const CCertificate& issuer);
    ~COCSPRequest() override = default;

    // CertID ::= SEQUENCE { hashAlgorithm (SHA-1, NULL parameters),
    //   issuerNameHash  SHA-1 of the DER of certificate's issuer Name,
    //   issuerKeyHash   SHA-1 of issuer's subjectPublicKey (the BIT STRING's
    //                   value without tag, length and unused-bits octet),
    //   serialNumber    certificate's serial, content octets unchanged }
    // Throws ZEL_ERROR_BAD_ENCODING (int) when the issuer's public key is
    // not a BIT STRING with an unused-bits octet of 0.
    static CASN1Sequence makeCertID(const CCertificate& certificate, const CCertificate& issuer);

    // The reqCert of the (only) Request.
    CASN1Sequence getCertID() const;
};
