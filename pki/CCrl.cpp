/*
 * Decodes a DER certificate revocation list, refuses on construction anything not shaped as a
 * CertificateList, and answers questions about it. layout finds the optional fields of tbsCertList
 * by their tags, and the update-time getters, getRevokedCertificates and isRevoked all read
 * through it. isSignedBy requires the outer and inner algorithm identifiers to match before the
 * issuer's signature check runs. isCurrent judges nextUpdate against a clock allowing for skew.
 * isRevoked looks up a serial among the entries and reports suspension instead of revocation for a
 * certificateHold reason.
 */
#include "pki/CCrl.h"

#include <cstring>
#include <memory>

#include "pki/Asn1Time.h"
#include "pki/RsaSignature.h"

namespace {

const u8 kIntegerTag = 0x02;
const u8 kSequenceTag = 0x30;
const u8 kUtcTimeTag = 0x17;
const u8 kGeneralizedTimeTag = 0x18;
const u8 kEnumeratedTag = 0x0A;
const u8 kCertificateHold = 6;

bool isTime(const CASN1Object& o) { return o.getTag() == kUtcTimeTag || o.getTag() == kGeneralizedTimeTag; }

}  // namespace

// Takes the last element as extnValue, which must be a primitive OCTET STRING (a constructed one
// throws), and decodes its content as a SEQUENCE; fewer than two elements throws not-found.
CASN1Sequence extensionValueOf(const CASN1Sequence& extension) {
    if (extension.getCount() < 2) throw CASN1ObjectNotFoundException();
    CASN1OctetString value(extension.elementAt(extension.getCount() - 1));
    if (value.getTag() != 0x04) throw CASN1ParsingException();
    const ZelByteArray& bytes = value.value.bytes();
    ZelBufferedReader reader(bytes);
    return CASN1Sequence(reader);
}

// Keeps only the last 13 characters of the time's content, so a GeneralizedTime of form
// YYYYMMDDHHMMSSZ (15) loses its first two digits and takes the 13-character UTCTime shape;
// shorter content is copied whole. out must hold at least 14 bytes.
void copyTime13(const CASN1Object& time, char* out) {
    const u32 n = time.value.getLength();
    const u32 keep = n < 13 ? n : 13;
    if (keep) std::memcpy(out, time.value.getData() + (n - keep), keep);
    out[keep] = '\0';
}

// Only the first DER value is decoded; the reader is discarded, so bytes after that value are not
// looked at.
CASN1Object decodeFirstValue(const ZelByteArray& der) {
    ZelBufferedReader reader(der);
    return CASN1Object(reader);
}

// RFC 5280 §5.1: CertificateList ::= SEQUENCE { tbsCertList,
// signatureAlgorithm, signatureValue BIT STRING } and TBSCertList ::=
// SEQUENCE { version INTEGER OPTIONAL, signature, issuer, thisUpdate Time,
// nextUpdate Time OPTIONAL, revokedCertificates SEQUENCE OPTIONAL,
// crlExtensions [0] EXPLICIT OPTIONAL }, nothing else.
CCrl::CCrl(const ZelByteArray& der) : CASN1Sequence(decodeFirstValue(der)) {
    // As used here, each FieldShape gives an accepted tag, a second accepted tag and whether the
    // field may be absent.
    const FieldShape sequence{kSequenceTag, 0, false};
    const FieldShape time{kUtcTimeTag, kGeneralizedTimeTag, false};
    if (!hasFields(*this, {sequence, sequence, {0x03, 0, false}}) ||
        !hasFields(CASN1Sequence(elementAt(0)), {{kIntegerTag, 0, true}, sequence, sequence, time,
                                                 {kUtcTimeTag, kGeneralizedTimeTag, true}, {kSequenceTag, 0, true},
                                                 {0xA0, 0, true}}))
        throw CASN1ParsingException("not a CertificateList");
}

CASN1Sequence CCrl::getTBSCertList() const { return CASN1Sequence(elementAt(0)); }

CCrl::Layout CCrl::layout(const CASN1Sequence& tbs) const {
    // TBSCertList ::= SEQUENCE { version INTEGER OPTIONAL, signature,
    //   issuer, thisUpdate, nextUpdate OPTIONAL, revokedCertificates
    //   OPTIONAL, crlExtensions [0] OPTIONAL }
    Layout l;
    // Skips the optional version: with it, thisUpdate sits at index 3; without it, at 2. If no
    // time is there, the Layout is returned as constructed, and the getters treat its negative
    // indexes as absent.
    u32 i = tbs.elementAt(0).getTag() == kIntegerTag ? 1 : 0;
    i += 2;  // signature, issuer
    if (!isTime(tbs.elementAt(i))) return l;
    l.thisUpdate = static_cast<int>(i++);
    if (isTime(tbs.elementAt(i))) l.nextUpdate = static_cast<int>(i++);
    if (tbs.elementAt(i).getTag() == kSequenceTag) l.revoked = static_cast<int>(i);
    return l;
}

CASN1Object CCrl::getThisUpdate() const {
    CASN1Sequence tbs = getTBSCertList();
    Layout l = layout(tbs);
    // An absent field yields an empty object, whose tag isCurrent reads as 0.
    return l.thisUpdate < 0 ? CASN1Object() : tbs.elementAt(static_cast<u32>(l.thisUpdate));
}

CASN1Object CCrl::getNextUpdate() const {
    CASN1Sequence tbs = getTBSCertList();
    Layout l = layout(tbs);
    return l.nextUpdate < 0 ? CASN1Object() : tbs.elementAt(static_cast<u32>(l.nextUpdate));
}

CASN1Sequence CCrl::getRevokedCertificates() const {
    CASN1Sequence tbs = getTBSCertList();
    Layout l = layout(tbs);
    return l.revoked < 0 ? CASN1Sequence() : CASN1Sequence(tbs.elementAt(static_cast<u32>(l.revoked)));
}

bool CCrl::isSignedBy(const CCertificate& issuer) const {
    try {
        if (elementAt(0).getTag() != kSequenceTag) return false;
        // RFC 5280 §5.1.1.2: the outer signatureAlgorithm equals the
        // signature field inside tbsCertList (behind the optional version).
        CASN1Sequence tbs = getTBSCertList();
        // The signature field follows the optional version, so it is at index 1 when a version
        // INTEGER leads and at 0 otherwise.
        CASN1Object inner = tbs.elementAt(tbs.elementAt(0).getTag() == kIntegerTag ? 1 : 0);
        CASN1Object outer = elementAt(1);
        if (inner.getTag() != kSequenceTag || outer.getTag() != kSequenceTag ||
            !CAlgorithmIdentifier(outer).getAlgorithm().equals(CAlgorithmIdentifier(inner).getAlgorithm()))
            return false;
        return verifySignedValue(elementAt(0), outer, elementAt(2), issuer);
    } catch (...) {
        return false;
    }
}

bool CCrl::isCurrent(time_t now, long skewSeconds) const {
    time_t thisUpdate, nextUpdate;
    if (!parseAsn1Time(getThisUpdate(), thisUpdate)) return false;
    CASN1Object next = getNextUpdate();
    // thisUpdate is parsed only so that an unreadable one refuses the CRL; its value is never
    // compared with now. A CRL without nextUpdate counts as current.
    if (next.getTag() == 0) return true;
    if (!parseAsn1Time(next, nextUpdate)) return false;
    // Example: nextUpdate 1000, now 1200, skew 300 gives 1000 >= 900, so the CRL is current.
    return nextUpdate >= now - skewSeconds;
}

bool CCrl::isRevoked(const CASN1Integer& serial, int& status, RevocationInfo* info) const {
    static const CASN1ObjectIdentifier reasonCode("2.5.29.21");
    CASN1Sequence tbs = getTBSCertList();
    Layout l = layout(tbs);
    if (info) {
        // info->thisUpdate is filled before the revoked list is consulted, so it is set even when
        // the call returns false.
        if (l.thisUpdate >= 0)
            CASN1UTCTime(tbs.elementAt(static_cast<u32>(l.thisUpdate))).getTime(info->thisUpdate, sizeof info->thisUpdate);
        else
            info->thisUpdate[0] = '\0';
    }
    if (l.revoked < 0) return false;

    CASN1Sequence list(tbs.elementAt(static_cast<u32>(l.revoked)));
    for (u32 i = 0; i < list.getCount(); ++i) {
        CASN1Object entryObject = list.elementAt(i);
        if (entryObject.getTag() != kSequenceTag) continue;
        CASN1Sequence entry(entryObject);
        CASN1Object userCertificate = entry.elementAt(0);
        // Serials match on their encoded content bytes, and entries that are not SEQUENCEs are
        // skipped.
        if (userCertificate.getTag() != kIntegerTag || userCertificate.value != serial.value) continue;

        // Revoked by default; only the first reasonCode extension is examined, and its content
        // must be exactly 0A 01 06 to make the status suspended.
        int result = static_cast<int>(CERT_STATUS_REVOKED);
        CASN1Object extensions = entry.elementAt(2);
        if (extensions.getTag() == kSequenceTag) {
            CASN1Sequence list2(extensions);
            for (u32 k = 0; k < list2.getCount(); ++k) {
                CASN1Sequence extension(list2.elementAt(k));
                if (extension.elementAt(0).getTag() != 0x06 ||
                    !CASN1ObjectIdentifier(extension.elementAt(0)).equals(reasonCode))
                    continue;
                // CRLReason ::= ENUMERATED, here exactly 0A 01 nn.
                CASN1Object value = extension.elementAt(extension.getCount() - 1);
                const CASN1Content& v = value.value;
                if (value.getTag() == 0x04 && v.getLength() == 3 && v.get(0) == kEnumeratedTag && v.get(1) == 1 &&
                    v.get(2) == kCertificateHold)
                    result = static_cast<int>(CERT_STATUS_SUSPENDED);
                break;
            }
        }
        // status and info are written only on a match; a false return leaves status untouched.
        status = result;
        if (info) {
            info->source = REVOCATION_SOURCE_CRL;
            copyTime13(entry.elementAt(1), info->revocationTime);
            info->status = static_cast<u32>(result);
        }
        return true;
    }
    return false;
}
