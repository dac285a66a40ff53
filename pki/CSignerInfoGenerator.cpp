#include "pki/CSignerInfoGenerator.h"

#include <cstring>
#include <ctime>
#include <string>

#include "pki/AlgorithmOids.h"
#include "pki/CCertificate.h"

const char* const CSignerInfoGenerator::kOidContentType = "1.2.840.113549.1.9.3";
const char* const CSignerInfoGenerator::kOidMessageDigest = "1.2.840.113549.1.9.4";
const char* const CSignerInfoGenerator::kOidSigningCertificateV2 = "1.2.840.113549.1.9.16.2.47";

namespace {

// Attribute ::= SEQUENCE { attrType OBJECT IDENTIFIER, attrValues SET OF AttributeValue }
CASN1Sequence attribute(const char* oid, const CASN1Object& value) {
    CASN1SetOf values;
    values.addElement(value);
    CASN1Sequence attr;
    attr.addElement(CASN1ObjectIdentifier(oid));
    attr.addElement(values);
    return attr;
}

// See fixSigningTimeForTests; empty: the clock.
std::string& fixedSigningTime() {
    static std::string text;
    return text;
}

// The current time in UTC as UTCTime text "YYMMDDHHMMSSZ" (RFC 5652 §11.3:
// signingTime is UTC, seconds included, ending in Z).
void utcNow(char (&text)[14]) {
    if (fixedSigningTime().size() == 13) {
        fixedSigningTime().copy(text, 13);
        text[13] = '\0';
        return;
    }
    std::time_t now = std::time(nullptr);
    std::tm utc{};
    gmtime_r(&now, &utc);
    if (std::strftime(text, sizeof(text), "%y%m%d%H%M%SZ", &utc) != 13) throw ZEL_ERROR_INVALID;
}

}  // namespace

void CSignerInfoGenerator::fixSigningTimeForTests(const char* utcTime) {
    if (utcTime && std::strlen(utcTime) != 0 && std::strlen(utcTime) != 13) throw ZEL_ERROR_INVALID;
    fixedSigningTime() = utcTime ? utcTime : "";
}

CSignerInfoGenerator::CSignerInfoGenerator() = default;

CSignerInfoGenerator::~CSignerInfoGenerator() = default;

void CSignerInfoGenerator::getSignedAttributes(ZelByteArray* out) {
    // RFC 5652 §11.1: the contentType attribute carries the eContentType of
    // the SignedData, which a further signer of an existing envelope keeps.
    CASN1Object typeValue =
        contentType.getLength() > 0 ? CASN1Object(contentType) : CASN1Object(CASN1ObjectIdentifier(cms::kOidData));
    if (typeValue.getTag() != 0x06) throw CASN1ParsingException("contentType is not an OBJECT IDENTIFIER");
    CASN1Sequence contentTypeAttribute = attribute(kOidContentType, typeValue);
    CASN1Sequence digest = attribute(kOidMessageDigest, CASN1OctetString(messageDigest));

    char now[14];
    utcNow(now);
    CASN1Sequence signingTime = attribute(cms::kOidSigningTime, CASN1UTCTime(now));

    // The certificate's issuer and serialNumber. A value that decodes but
    // has no such elements is no certificate: refuse it rather than write an
    // empty signer identifier.
    ZelBufferedReader reader(signerCertificate);
    CCertificate certificate(reader);
    CCertificateInfo tbs = certificate.getTBSCertificate();
    CASN1Object issuerValue = tbs.field(CCertificateInfo::Field::issuer);
    CASN1Object serialValue = tbs.field(CCertificateInfo::Field::serialNumber);
    if (issuerValue.getTag() != 0x30 || serialValue.getTag() != 0x02)
        throw CASN1ParsingException("signer certificate without issuer or serialNumber");
    issuer.reset(new CName(issuerValue));
    serialNumber.reset(new CASN1Integer(serialValue));

    // RFC 5035 §5.4: SigningCertificateV2 ::= SEQUENCE { certs SEQUENCE OF
    // ESSCertIDv2, policies OPTIONAL }; ESSCertIDv2 ::= SEQUENCE {
    // hashAlgorithm DEFAULT sha256, certHash OCTET STRING, issuerSerial }.
    // The hash is SHA-256, so hashAlgorithm is left out (DER omits defaults).
    CASN1Sequence essCertId;
    essCertId.addElement(CASN1OctetString(certificateHash));
    essCertId.addElement(CIssuerAndSerialNumber(*issuer, *serialNumber, true));
    CASN1Sequence certs;
    certs.addElement(essCertId);
    CASN1Sequence signingCertificate;
    signingCertificate.addElement(certs);
    CASN1Sequence signingCertificateV2 = attribute(kOidSigningCertificateV2, signingCertificate);

    // RFC 5652 §5.3: signedAttrs is DER, so the SET OF is sorted by the
    // encodings of its attributes (X.690 §11.6); the signature covers exactly
    // these bytes and the SignerInfo carries the same content octets, so a
    // verifier that re-encodes the set gets what was signed.
    CASN1SetOf attributes;
    attributes.addElement(contentTypeAttribute);
    attributes.addElement(digest);
    attributes.addElement(signingTime);
    attributes.addElement(signingCertificateV2);
    attributes.sortDer();

    signedAttributes.clear();
    attributes.toByteArray(signedAttributes);
    if (out) out->append(signedAttributes);
}

void CSignerInfoGenerator::buildUnsignedAttributes() {
    unsignedAttributes.removeAll();
    if (timeStampToken.getLength() == 0) return;
    CASN1Object token(timeStampToken);
    unsignedAttributes.addElement(attribute(cms::kOidTimeStampToken, token));
}

void CSignerInfoGenerator::getSignerInfo(CSignerInfo& out) {
    if (!issuer || !serialNumber) throw ZEL_ERROR_INVALID;

    CASN1OctetString signatureValue(signature);
    CIssuerAndSerialNumber sid(*issuer, *serialNumber, false);
    CAlgorithmIdentifier digestAlgorithm(sha1Mode ? algoid::kSha1 : algoid::kSha256);
    CAlgorithmIdentifier signatureAlgorithm(sha1Mode ? algoid::kSha1WithRsa : algoid::kSha256WithRsa);
    CSignerInfo signerInfo(sid, digestAlgorithm, signatureAlgorithm, signatureValue);

    // [0] IMPLICIT: the content octets that follow 0xA0 are those that
    // followed 0x31 when the signature was made (RFC 5652 §5.4).
    CASN1SetOf attributes{CASN1Object(signedAttributes)};
    signerInfo.setSignedAttributes(attributes);

    buildUnsignedAttributes();
    if (unsignedAttributes.getCount() > 0) signerInfo.setUnsignedAttributes(unsignedAttributes);

    out = signerInfo;
}
