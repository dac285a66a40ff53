#include "pki/CCrl.h"

#include <cstring>
#include <memory>

#include "foundation/crypto/SHA1.h"
#include "foundation/crypto/SHA256.h"

namespace {

const u8 kIntegerTag = 0x02;
const u8 kSequenceTag = 0x30;
const u8 kUtcTimeTag = 0x17;
const u8 kGeneralizedTimeTag = 0x18;
const u8 kEnumeratedTag = 0x0A;
const u8 kBitStringTag = 0x03;
const u8 kCertificateHold = 6;

bool isTime(const CASN1Object& o) { return o.getTag() == kUtcTimeTag || o.getTag() == kGeneralizedTimeTag; }

bool digits(const u8* p, u32 n, int& out) {
    int v = 0;
    for (u32 i = 0; i < n; ++i) {
        if (p[i] < '0' || p[i] > '9') return false;
        v = v * 10 + (p[i] - '0');
    }
    out = v;
    return true;
}

// Days since 1970-01-01 of a proleptic Gregorian date (H. Hinnant's
// days_from_civil).
long long daysFromCivil(int y, int m, int d) {
    y -= m <= 2;
    const int era = (y >= 0 ? y : y - 399) / 400;
    const unsigned yoe = static_cast<unsigned>(y - era * 400);
    const unsigned doy = (153 * (m + (m > 2 ? -3 : 9)) + 2) / 5 + d - 1;
    const unsigned doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
    return static_cast<long long>(era) * 146097 + static_cast<long long>(doe) - 719468;
}

int daysInMonth(int y, int m) {
    static const int days[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
    if (m == 2 && ((y % 4 == 0 && y % 100 != 0) || y % 400 == 0)) return 29;
    return days[m - 1];
}

// Content octets of an integer without its leading zero octets.
void significant(const CASN1Object& integer, const u8*& p, u32& n) {
    p = integer.value.getData();
    n = integer.value.getLength();
    while (n > 0 && *p == 0) {
        ++p;
        --n;
    }
}

}  // namespace

bool parseAsn1Time(const CASN1Object& time, time_t& out) {
    const u32 n = time.value.getLength();
    const u8* p = time.value.getData();
    int year = 0;
    u32 off = 0;
    if (time.getTag() == kUtcTimeTag && n == 13) {
        if (!digits(p, 2, year)) return false;
        year += year < 50 ? 2000 : 1900;  // RFC 5280 §4.1.2.5.1
        off = 2;
    } else if (time.getTag() == kGeneralizedTimeTag && n == 15) {
        if (!digits(p, 4, year)) return false;
        off = 4;
    } else {
        return false;
    }
    if (p[n - 1] != 'Z') return false;
    int month, day, hour, minute, second;
    if (!digits(p + off, 2, month) || !digits(p + off + 2, 2, day) || !digits(p + off + 4, 2, hour) ||
        !digits(p + off + 6, 2, minute) || !digits(p + off + 8, 2, second))
        return false;
    if (month < 1 || month > 12 || day < 1 || day > daysInMonth(year, month) || hour > 23 || minute > 59 ||
        second > 60)
        return false;
    long long seconds = daysFromCivil(year, month, day) * 86400LL + hour * 3600LL + minute * 60LL + second;
    if (sizeof(time_t) < 8 && (seconds > 0x7FFFFFFFLL || seconds < -0x7FFFFFFFLL - 1)) return false;
    out = static_cast<time_t>(seconds);
    return true;
}

bool loadRsaPublicKey(const CCertificate& certificate, RSAPublicKeyRecord& key) {
    try {
        CASN1BitString bits = certificate.getTBSCertificate().getSubjectPublicKeyInfo().getPublicKey();
        if (bits.getTag() != kBitStringTag || bits.value.getLength() < 2 || bits.value.get(0) != 0) return false;
        bits.value.remove(0);
        const ZelByteArray& der = bits.value.bytes();
        ZelBufferedReader reader(der);
        CRSAPublicKey rsa(reader);
        CASN1Integer modulus = getIntegerAt0(rsa);
        CASN1Integer exponent = getIntegerAt1(rsa);
        const u8 *m, *e;
        u32 mn, en;
        significant(modulus, m, mn);
        significant(exponent, e, en);
        if (mn == 0 || en == 0 || mn > RSA_MAX_MODULUS_LEN || en > RSA_MAX_MODULUS_LEN) return false;
        std::memset(&key, 0, sizeof key);
        std::memcpy(key.modulus + RSA_MAX_MODULUS_LEN - mn, m, mn);
        std::memcpy(key.exponent + RSA_MAX_MODULUS_LEN - en, e, en);
        key.bits = static_cast<u16>(mn * 8);
        return true;
    } catch (...) {
        return false;
    }
}

bool verifySignedValue(const CASN1Object& signedValue, const CASN1Object& signature, const CCertificate& signer) {
    try {
        if (signature.getTag() != kBitStringTag || signature.value.getLength() < 2 || signature.value.get(0) != 0)
            return false;
        std::unique_ptr<RSAPublicKeyRecord> key(new RSAPublicKeyRecord());
        if (!loadRsaPublicKey(signer, *key)) return false;

        ZelByteArray tbs;
        signedValue.toByteArray(tbs);
        const u8* sig = signature.value.getData() + 1;
        const u32 sigLength = signature.value.getLength() - 1;

        u8 d256[32];
        sha256(tbs.getData(), tbs.getLength(), d256);
        if (RSAVerifyDigest(sig, sigLength, RSA_DIGEST_SHA256, d256, sizeof d256, key.get()) == 0) return true;

        SHA1Context sha;
        sha.input(tbs.getData(), tbs.getLength());
        if (!sha.result()) return false;
        u8 d1[20];
        for (int i = 0; i < 5; ++i) {
            d1[4 * i] = static_cast<u8>(sha.H[i] >> 24);
            d1[4 * i + 1] = static_cast<u8>(sha.H[i] >> 16);
            d1[4 * i + 2] = static_cast<u8>(sha.H[i] >> 8);
            d1[4 * i + 3] = static_cast<u8>(sha.H[i]);
        }
        return RSAVerifyDigest(sig, sigLength, RSA_DIGEST_SHA1, d1, sizeof d1, key.get()) == 0;
    } catch (...) {
        return false;
    }
}

CASN1Sequence extensionValueOf(const CASN1Sequence& extension) {
    if (extension.getCount() < 2) throw CASN1ObjectNotFoundException();
    CASN1OctetString value(extension.elementAt(extension.getCount() - 1));
    if (value.getTag() != 0x04) throw CASN1ParsingException();
    const ZelByteArray& bytes = value.value.bytes();
    ZelBufferedReader reader(bytes);
    return CASN1Sequence(reader);
}

void copyTime13(const CASN1Object& time, char* out) {
    const u32 n = time.value.getLength();
    const u32 keep = n < 13 ? n : 13;
    if (keep) std::memcpy(out, time.value.getData() + (n - keep), keep);
    out[keep] = '\0';
}

CASN1Object decodeFirstValue(const ZelByteArray& der) {
    ZelBufferedReader reader(der);
    return CASN1Object(reader);
}

CCrl::CCrl(const ZelByteArray& der) : CASN1Sequence(decodeFirstValue(der)) {}

CASN1Sequence CCrl::getTBSCertList() const { return CASN1Sequence(elementAt(0)); }

CCrl::Layout CCrl::layout(const CASN1Sequence& tbs) const {
    // TBSCertList ::= SEQUENCE { version INTEGER OPTIONAL, signature,
    //   issuer, thisUpdate, nextUpdate OPTIONAL, revokedCertificates
    //   OPTIONAL, crlExtensions [0] OPTIONAL }
    Layout l;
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
    if (elementAt(0).getTag() != kSequenceTag) return false;
    return verifySignedValue(elementAt(0), elementAt(2), issuer);
}

bool CCrl::isCurrent(time_t now, long skewSeconds) const {
    time_t thisUpdate, nextUpdate;
    if (!parseAsn1Time(getThisUpdate(), thisUpdate)) return false;
    CASN1Object next = getNextUpdate();
    if (next.getTag() == 0) return true;
    if (!parseAsn1Time(next, nextUpdate)) return false;
    return nextUpdate >= now - skewSeconds;
}

bool CCrl::isRevoked(const CASN1Integer& serial, int& status, RevocationInfo* info) const {
    static const CASN1ObjectIdentifier reasonCode("2.5.29.21");
    CASN1Sequence tbs = getTBSCertList();
    Layout l = layout(tbs);
    if (info) {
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
        if (userCertificate.getTag() != kIntegerTag || userCertificate.value != serial.value) continue;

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
