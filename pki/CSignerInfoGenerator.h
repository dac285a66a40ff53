// The SignerInfo of every CMS signature the library creates, in the CAdES-BES
// shape (ETSI EN 319 122-1): signed attributes contentType, messageDigest,
// signingTime and signingCertificateV2 (RFC 5035), and an unsigned
// id-aa-timeStampToken attribute when a time stamp was obtained.
//
// The owner (the CAdES generator) fills the byte arrays and drives two stages:
//
//   1. append the certificate DER to signerCertificate and its SHA-256 to
//      certificateHash; append the content digest to messageDigest; in the
//      SHA-1 mode set sha1Mode;
//   2. getSignedAttributes(&der): the returned DER (tag 0x31) is exactly what
//      the signature covers; digest it, sign, append the value to signature;
//   3. optionally getSignerInfo() for a provisional SignerInfo whose
//      getEncryptedDigest() is time-stamped, then append the token's DER to
//      timeStampToken;
//   4. getSignerInfo() for the final SignerInfo.
//
// Each getSignerInfo builds from the current fields and rebuilds the unsigned
// attributes from scratch, so repeated calls never accumulate attributes.
#pragma once

#include <memory>

#include "foundation/ZelByteArray.h"
#include "foundation/asn1/ASN1.h"
#include "pki/CMS.h"
#include "pki/CName.h"

class CSignerInfoGenerator {
public:
    // Object identifiers written into the SignerInfo.
    static const char* const kOidContentType;          // 1.2.840.113549.1.9.3
    static const char* const kOidMessageDigest;        // 1.2.840.113549.1.9.4
    static const char* const kOidSigningCertificateV2; // 1.2.840.113549.1.9.16.2.47

    CSignerInfoGenerator();
    virtual ~CSignerInfoGenerator();
    CSignerInfoGenerator(const CSignerInfoGenerator&) = delete;
    CSignerInfoGenerator& operator=(const CSignerInfoGenerator&) = delete;

    // Builds the four signed attributes, contentType (the OID in
    // contentType, id-data when it is empty), messageDigest,
    // signingTime (UTCTime of the current UTC time) and signingCertificateV2,
    // and stores their SET encoding (tag 0x31) in signedAttributes; the same
    // bytes are appended to out when it is not null. The SET is DER: sorted
    // by the attributes' encodings (X.690 §11.6), which puts signingTime
    // before messageDigest; the bytes signed, stored and written are the
    // same. Parses signerCertificate and keeps its
    // issuer and serialNumber (replacing those of an earlier call). A
    // signerCertificate that does not parse raises the DER layer's exceptions.
    void getSignedAttributes(ZelByteArray* out);

    // Replaces out by SEQUENCE { INTEGER 1, IssuerAndSerialNumber,
    // digestAlgorithm, [0] signed attributes, signatureAlgorithm,
    // OCTET STRING signature, [1] { timeStampToken attribute } only with a
    // token }. digestAlgorithm/signatureAlgorithm are sha256 and
    // sha256WithRSAEncryption, or sha1 and sha1WithRSAEncryption in the SHA-1
    // mode. Throws ZEL_ERROR_INVALID (int) when getSignedAttributes has not
    // been called; a timeStampToken that is not DER raises the DER layer's
    // exceptions.
    void getSignerInfo(CSignerInfo& out);

    // Empties unsignedAttributes, then adds the id-aa-timeStampToken
    // attribute when timeStampToken is not empty.
    void buildUnsignedAttributes();

    // Filled by the owner (appended to).
    ZelByteArray messageDigest;      // digest of the content
    ZelByteArray signerCertificate;  // DER of the signer's certificate
    ZelByteArray signature;          // signature value over signedAttributes
    // Filled by getSignedAttributes: the signed-attributes SET last built.
    ZelByteArray signedAttributes;
    // Filled by buildUnsignedAttributes.
    CASN1SetOf unsignedAttributes;
    ZelByteArray certificateHash;    // SHA-256 of signerCertificate (32 bytes)
    ZelByteArray timeStampToken;     // DER of a TimeStampToken, or empty
    // DER of the OBJECT IDENTIFIER the contentType attribute names: the
    // eContentType of the SignedData the signer joins. Empty: id-data.
    ZelByteArray contentType;
    // The SHA-1 mode: messageDigest and the signed DigestInfo are SHA-1
    // values, so the SignerInfo names sha1 and sha1WithRSAEncryption. The
    // ESSCertIDv2 keeps its (default) SHA-256 certificate hash either way.
    bool sha1Mode = false;

    // Tests only: every signingTime built afterwards, in any generator, is
    // this UTCTime text ("YYMMDDHHMMSSZ", 13 characters) instead of the
    // current time, so that two signatures can be compared byte for byte;
    // null or "" returns to the clock. Not exported by the shared library;
    // not thread-safe.
    static void fixSigningTimeForTests(const char* utcTime);

    // Set by getSignedAttributes; null before.
    const CName* getIssuer() const { return issuer.get(); }
    const CASN1Integer* getSerialNumber() const { return serialNumber.get(); }

private:
    std::unique_ptr<CName> issuer;
    std::unique_ptr<CASN1Integer> serialNumber;
};
