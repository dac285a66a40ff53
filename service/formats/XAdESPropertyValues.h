// The values the XAdES schema (ETSI TS 101 903 v1.3.2 §7, v1.4.1 §4)
// gives the unsigned qualifying properties, decoded as their types: an
// unsigned property is exempt from a signature's coverage only when its
// value reads as what it claims to be (XmlCoverage.cpp).
#pragma once

#include <new>
#include <string>

#include "foundation/ZelByteArray.h"

namespace xades {

enum class PropertyValue {
    None,            // the element holds elements, no text value
    TimeStampToken,  // EncapsulatedTimeStamp: a CMS SignedData holding a TSTInfo
    Certificate,     // EncapsulatedX509Certificate, ds:X509Certificate
    Crl,             // EncapsulatedCRLValue
    OcspResponse,    // EncapsulatedOCSPValue
    Name,            // X509IssuerName, Issuer, ByName: a distinguished name
    Integer,         // X509SerialNumber, Number
    DateTime,        // IssueTime, ProducedAt: xsd:dateTime
    Digest,          // DigestValue: base64 of a digest of its sibling DigestMethod
    KeyHash,         // ByKey: base64 of a SHA-1 hash of the responder's key
    IssuerSerial,    // IssuerSerialV2: base64 of a DER IssuerSerial
};

// Runs a reader: false when it refuses what it reads (the DER layer's
// exceptions, the parsers' integer codes) or returns false; running out of
// memory is no refusal and travels on.
template <typename Read>
bool readsAs(Read read) {
    try {
        return read();
    } catch (const std::bad_alloc&) {
        throw;
    } catch (long code) {
        if (code == ZEL_ERROR_OUT_OF_MEMORY) throw;
        return false;
    } catch (...) {
        return false;
    }
}

// The base64 text (XMLDSig §4.2 base64Binary: line breaks and blanks are
// layout) holds exactly one DER value with tag, nothing after it; der gets
// its octets.
bool oneDerValue(const std::string& text, u8 tag, ZelByteArray& der);

// The text is a value of the type; digestMethod is the Algorithm of a
// Digest's sibling DigestMethod, which gives the digest its length.
bool propertyValueReads(PropertyValue type, const std::string& text, const std::string& digestMethod = "");

// An Algorithm attribute of the unsigned properties names an algorithm the
// verifier knows (XmlSigIds.h).
bool knownAlgorithm(const std::string& uri);

// ETSI TS 101 903 §7.1.2 (EncapsulatedPKIDataType): the Encoding URIs the
// standard defines that a DER value is written in (DER, and BER of which
// DER is a form).
bool derEncodingUri(const std::string& uri);

}  // namespace xades
