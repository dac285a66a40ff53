#include "service/formats/XAdESPropertyValues.h"

#include <cstring>
#include <memory>
#include <new>

#include "foundation/asn1/DerCodec.h"
#include "pki/AlgorithmOids.h"
#include "pki/CCertificate.h"
#include "pki/CCrl.h"
#include "pki/CMS.h"
#include "pki/CName.h"
#include "pki/COCSPResponse.h"
#include "pki/TimeStamp.h"
#include "service/formats/XAdESVerifierParts.h"
#include "service/formats/XmlSigIds.h"

namespace xades {

namespace {

bool isDigit(char c) { return c >= '0' && c <= '9'; }

// "DD" at text[at], within [low, high].
bool twoDigits(const std::string& text, size_t at, int low, int high) {
    if (at + 2 > text.size() || !isDigit(text[at]) || !isDigit(text[at + 1])) return false;
    const int n = (text[at] - '0') * 10 + (text[at + 1] - '0');
    return n >= low && n <= high;
}

// XML Schema Part 2 §3.2.7 dateTime: [-]YYYY-MM-DDThh:mm:ss[.s+][Z|(+|-)hh:mm].
bool isDateTime(const std::string& text) {
    size_t at = text.size() > 0 && text[0] == '-' ? 1 : 0;
    size_t year = at;
    while (at < text.size() && isDigit(text[at])) ++at;
    if (at - year < 4 || at - year > 9) return false;
    if (text.compare(at, 1, "-") != 0 || !twoDigits(text, at + 1, 1, 12) || text.compare(at + 3, 1, "-") != 0 ||
        !twoDigits(text, at + 4, 1, 31) || text.compare(at + 6, 1, "T") != 0 || !twoDigits(text, at + 7, 0, 24) ||
        text.compare(at + 9, 1, ":") != 0 || !twoDigits(text, at + 10, 0, 59) || text.compare(at + 12, 1, ":") != 0 ||
        !twoDigits(text, at + 13, 0, 60))
        return false;
    at += 15;
    if (at < text.size() && text[at] == '.') {
        const size_t fraction = ++at;
        while (at < text.size() && isDigit(text[at])) ++at;
        if (at == fraction) return false;
    }
    if (at == text.size()) return true;
    if (text[at] == 'Z') return at + 1 == text.size();
    return (text[at] == '+' || text[at] == '-') && twoDigits(text, at + 1, 0, 14) &&
           text.compare(at + 3, 1, ":") == 0 && twoDigits(text, at + 4, 0, 59) && at + 6 == text.size();
}

// RFC 3161 §2.4.2: a TimeStampToken is a ContentInfo of id-signedData whose
// encapsulated content is of type id-ct-TSTInfo and is a TSTInfo.
bool isTimeStampToken(const ZelByteArray& der) {
    ZelBufferedReader reader(der);
    CTimeStampToken token(reader);
    if (token.getContentType().toText() != cms::kOidSignedData) return false;
    CContentInfo encapsulated = token.getSignedData().getContentInfo();
    if (encapsulated.getContentType().toText() != tsp::kOidTSTInfo) return false;
    CTSTInfo info = token.getTSTInfo();
    return info.getGenTime().getTag() == 0x18 && info.getMessageImprint().getCount() == 2;
}

// RFC 6960 §4.2.1: an OCSPResponse; a successful one carries a basic
// response.
bool isOcspResponse(const ZelByteArray& der) {
    COCSPResponse response(der);
    const u32 status = response.getResponseStatus();
    // 1-3, 5, 6: an error status, without responseBytes (4 is not used).
    if (status != 0) return status <= 6 && status != 4 && response.getCount() == 1;
    return response.getBasicResponse().getCount() >= 3;
}

// The octets a digest of the algorithm has (that of its digest of nothing);
// 0 for an algorithm the library does not compute.
u32 digestLength(const std::string& uri) {
    static const u8 nothing = 0;
    CASN1ObjectIdentifier oid(algoid::kSha1);
    ZelByteArray digest;
    return certDigestAlgorithm(uri, oid) && certificateHash(oid, &nothing, 0, digest) ? digest.getLength() : 0;
}

// base64 of exactly length octets.
bool octets(const std::string& text, u32 length) {
    ZelByteArray value;
    return length > 0 && decodeBase64Text(text, value) && value.getLength() == length;
}

// RFC 5035 §5.4: IssuerSerial ::= SEQUENCE { issuer GeneralNames,
// serialNumber CertificateSerialNumber }, GeneralNames a SEQUENCE of at
// least one name.
bool isIssuerSerial(const ZelByteArray& der) {
    ZelBufferedReader reader(der);
    CASN1Sequence issuerSerial(reader);
    return hasFields(issuerSerial, {{0x30, 0, false}, {0x02, 0, false}}) &&
           CASN1Sequence(issuerSerial.elementAt(0)).getCount() > 0;
}

}  // namespace

bool oneDerValue(const std::string& text, u8 tag, ZelByteArray& der) {
    der.clear();
    // base64Binary: no armour lines.
    if (text.find('-') != std::string::npos || !decodeBase64Text(text, der) || der.getLength() == 0 || der.getData()[0] != tag) return false;
    return readsAs([&] { return der::checkStructure(der.getData(), der.getLength()) == der.getLength(); });
}

bool propertyValueReads(PropertyValue type, const std::string& text, const std::string& digestMethod) {
    ZelByteArray der;
    switch (type) {
        case PropertyValue::None: return false;
        case PropertyValue::TimeStampToken:
            return oneDerValue(text, 0x30, der) && readsAs([&] { return isTimeStampToken(der); });
        case PropertyValue::Certificate:
            return oneDerValue(text, 0x30, der) &&
                   readsAs([&] { return std::unique_ptr<CCertificate>(CCertificate::createCertificate(der)) != nullptr; });
        case PropertyValue::Crl:
            return oneDerValue(text, 0x30, der) && readsAs([&] {
                       CCrl crl(der);
                       return crl.getThisUpdate().getTag() != 0 && crl.getTBSCertList().getCount() >= 3;
                   });
        case PropertyValue::OcspResponse:
            return oneDerValue(text, 0x30, der) && readsAs([&] { return isOcspResponse(der); });
        case PropertyValue::Name: return CName::isNameText(trimmed(text));
        case PropertyValue::Integer: {
            std::string digits = trimmed(text);
            if (!digits.empty() && (digits[0] == '+' || digits[0] == '-')) digits.erase(0, 1);
            return !digits.empty() && digits.find_first_not_of("0123456789") == std::string::npos;
        }
        case PropertyValue::DateTime: return isDateTime(trimmed(text));
        case PropertyValue::Digest: return octets(text, digestLength(digestMethod));
        // RFC 6960 §4.2.1: KeyHash, the SHA-1 hash of the responder's key.
        case PropertyValue::KeyHash: return octets(text, digestLength(xmldsig::kSha1));
        case PropertyValue::IssuerSerial:
            return oneDerValue(text, 0x30, der) && readsAs([&] { return isIssuerSerial(der); });
    }
    return false;
}

bool knownAlgorithm(const std::string& uri) {
    // A time stamp's canonicalisation is not run: the C14N 1.1 and exclusive
    // C14N names (XMLDSig 1.1 §6.6) are as known there as the rest.
    for (const char* known : {xmldsig::kC14N, xmldsig::kC14NWithComments, xmldsig::kC14N11,
                              xmldsig::kC14N11WithComments, xmldsig::kExcC14N, xmldsig::kExcC14NWithComments,
                              xmldsig::kSha256, xmldsig::kSha1, xmldsig::kEnvelopedSignature, xmldsig::kXPathFilter2,
                              xmldsig::kXPath})
        if (uri == known) return true;
    return false;
}

bool derEncodingUri(const std::string& uri) {
    const std::string base = xmldsig::kXades122;
    return uri == base + "DER" || uri == base + "BER";
}

}  // namespace xades
