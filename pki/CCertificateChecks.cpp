// Checks on a certificate: validity period, key usage, the qualified
// markers, the issuer in the CA store and the certificate signature.
#include <cstdint>
#include <cstring>
#include <ctime>

#include "foundation/crypto/SHA1.h"
#include "foundation/crypto/SHA256.h"
#include "foundation/crypto/ZelRSA.h"
#include "pki/CCertificate.h"
#include "pki/CertStore.h"
#include "vantor.h"

namespace {

const u8 kBooleanTag = 0x01;
const u8 kConstructedOctetStringTag = 0x24;

// ---- Time ----

struct Instant {
    int64_t seconds;  // since 1970-01-01T00:00:00Z
    u32 nanos;
    bool operator<=(const Instant& o) const { return seconds < o.seconds || (seconds == o.seconds && nanos <= o.nanos); }
};

// Days from 1970-01-01 to the proleptic Gregorian date (H. Hinnant's
// days_from_civil).
int64_t daysFromCivil(int64_t y, unsigned m, unsigned d) {
    y -= m <= 2;
    const int64_t era = (y >= 0 ? y : y - 399) / 400;
    const unsigned yoe = static_cast<unsigned>(y - era * 400);
    const unsigned doy = (153 * (m + (m > 2 ? -3 : 9)) + 2) / 5 + d - 1;
    const unsigned doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
    return era * 146097 + static_cast<int64_t>(doe) - 719468;
}

bool digits(const char* t, size_t n, int& out) {
    out = 0;
    for (size_t i = 0; i < n; ++i) {
        if (t[i] < '0' || t[i] > '9') return false;
        out = out * 10 + (t[i] - '0');
    }
    return true;
}

bool leap(int y) { return (y % 4 == 0 && y % 100 != 0) || y % 400 == 0; }

// UTCTime "YYMMDDHHMMSSZ" (RFC 5280 §4.1.2.5.1: YY >= 50 is 19YY, else
// 20YY) or GeneralizedTime "YYYYMMDDHHMMSS[.fff]Z" (§4.1.2.5.2; a fraction
// is read although certificates must not carry one).
bool parseTime(const char* t, size_t n, bool generalized, Instant& out) {
    int year, month, day, hour, minute, second;
    size_t p;
    if (generalized) {
        if (n < 15 || !digits(t, 4, year)) return false;
        p = 4;
    } else {
        if (n != 13 || !digits(t, 2, year)) return false;
        year += year >= 50 ? 1900 : 2000;
        p = 2;
    }
    if (!digits(t + p, 2, month) || !digits(t + p + 2, 2, day) || !digits(t + p + 4, 2, hour) ||
        !digits(t + p + 6, 2, minute) || !digits(t + p + 8, 2, second))
        return false;
    p += 10;
    static const int kDays[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
    if (month < 1 || month > 12 || day < 1 || hour > 23 || minute > 59 || second > 60) return false;
    if (day > kDays[month - 1] + (month == 2 && leap(year) ? 1 : 0)) return false;

    u32 nanos = 0;
    if (generalized && p < n && (t[p] == '.' || t[p] == ',')) {
        ++p;
        size_t start = p;
        u32 scale = 100000000;
        while (p < n && t[p] >= '0' && t[p] <= '9') {
            nanos += static_cast<u32>(t[p] - '0') * scale;
            scale /= 10;
            ++p;
        }
        if (p == start) return false;
    }
    if (p + 1 != n || t[p] != 'Z') return false;
    out.seconds = daysFromCivil(year, static_cast<unsigned>(month), static_cast<unsigned>(day)) * 86400 +
                  hour * 3600 + minute * 60 + second;
    out.nanos = nanos;
    return true;
}

bool parseBound(const CASN1UTCTime& time, Instant& out) {
    const char* t = reinterpret_cast<const char*>(time.value.getData());
    if (time.getTag() == 0x17) return parseTime(t, time.value.getLength(), false, out);
    if (time.getTag() == 0x18) return parseTime(t, time.value.getLength(), true, out);
    return false;
}

// ---- Extensions ----

// The content of an Extension's last element (extnValue); a constructed
// OCTET STRING has its segments joined.
ZelByteArray extnValueBytes(const CASN1Sequence& extension) {
    CASN1Object extnValue = extension.elementAt(extension.getCount() - 1);
    ZelByteArray bytes;
    if (extnValue.getTag() == kConstructedOctetStringTag) {
        CASN1Sequence segments(extnValue);
        for (u32 i = 0; i < segments.getCount(); ++i) bytes.append(segments.elementAt(i).value);
    } else {
        bytes.append(extnValue.value);
    }
    return bytes;
}

const CASN1ObjectIdentifier& keyUsageOid() {
    static const CASN1ObjectIdentifier oid("2.5.29.15");
    return oid;
}

// Named bit n of a BIT STRING's content (the unused-bits octet first, X.690
// §8.6.2): bit 0 is the most significant bit of the first octet; the
// unused-bits count only removes bits of the last octet.
bool namedBit(const CASN1Content& bits, u32 n) {
    u32 length = bits.getLength();
    if (length < 2) return false;
    u32 unused = bits.get(0);
    if (unused > 7) return false;
    if (n >= (length - 1) * 8 - unused) return false;
    return (bits.get(1 + n / 8) & (0x80 >> (n % 8))) != 0;
}

// ---- Signature ----

bool digestOf(const CASN1ObjectIdentifier& signatureOid, RSADigestAlgorithm& algorithm) {
    static const CASN1ObjectIdentifier sha1WithRSA("1.2.840.113549.1.1.5");
    static const CASN1ObjectIdentifier sha256WithRSA("1.2.840.113549.1.1.11");
    if (signatureOid.equals(sha256WithRSA)) {
        algorithm = RSA_DIGEST_SHA256;
        return true;
    }
    if (signatureOid.equals(sha1WithRSA)) {
        algorithm = RSA_DIGEST_SHA1;
        return true;
    }
    return false;  // sha224/384/512 and everything else: no digest of ours
}

// Copies a non-negative INTEGER's content without leading zero octets,
// right-aligned, into a field of RSA_MAX_MODULUS_LEN bytes; returns the
// significant length, 0 when it does not fit or is negative.
u32 putNumber(u8* field, const CASN1Content& integer) {
    const u8* p = integer.getData();
    u32 n = integer.getLength();
    if (n == 0 || (p[0] & 0x80) != 0) return 0;
    while (n > 0 && *p == 0) {
        ++p;
        --n;
    }
    if (n == 0 || n > RSA_MAX_MODULUS_LEN) return 0;
    std::memcpy(field + RSA_MAX_MODULUS_LEN - n, p, n);
    return n;
}

bool loadPublicKey(const CCertificate& cert, RSAPublicKeyRecord& key) {
    static const CASN1ObjectIdentifier rsaEncryption("1.2.840.113549.1.1.1");
    CSubjectPublicKeyInfo spki = cert.getTBSCertificate().getSubjectPublicKeyInfo();
    if (!CAlgorithmIdentifier(spki.elementAt(0)).getAlgorithm().equals(rsaEncryption)) return false;
    CASN1BitString bits = spki.getPublicKey();
    if (bits.value.getLength() < 2 || bits.value.get(0) != 0) return false;
    bits.value.remove(0);
    ZelBufferedReader reader(bits.value.getData(), bits.value.getLength());
    CRSAPublicKey rsa(reader);
    std::memset(&key, 0, sizeof key);
    u32 modulusLength = putNumber(key.modulus, getIntegerAt0(rsa).value);
    if (modulusLength == 0 || putNumber(key.exponent, getIntegerAt1(rsa).value) == 0) return false;
    key.bits = static_cast<u16>(modulusLength * 8);
    return true;
}

}  // namespace

bool CCertificate::isValid() const { return isValid(nullptr); }

bool CCertificate::isValid(const char* time) const {
    Instant at;
    if (!time) {
        at.seconds = static_cast<int64_t>(std::time(nullptr));
        at.nanos = 0;
    } else {
        size_t n = std::strlen(time);
        if (!parseTime(time, n, n != 13, at)) return false;
    }
    Instant notBefore, notAfter;
    if (!parseBound(getNotBefore(), notBefore) || !parseBound(getNotAfter(), notAfter)) return false;
    return notBefore <= at && at <= notAfter;
}

bool CCertificate::isNonRepudiation() const {
    CASN1Sequence extension = getExtension(keyUsageOid());
    if (extension.getCount() < 2) return false;
    try {
        CASN1Object keyUsage(extnValueBytes(extension));
        if (keyUsage.getTag() != 0x03) return false;
        return namedBit(keyUsage.value, 1);  // KeyUsage nonRepudiation (RFC 5280 §4.2.1.3)
    } catch (const CASN1Exception&) {
        return false;
    }
}

bool CCertificate::isQualified() const {
    CASN1Sequence keyUsage = getExtension(keyUsageOid());
    if (keyUsage.getCount() < 2) return false;
    // extnID, critical (DEFAULT FALSE, so present only as TRUE in DER),
    // extnValue: an explicit FALSE is refused.
    CASN1Object second = keyUsage.elementAt(1);
    if (second.getTag() == kBooleanTag && !CASN1Boolean(second).getValue()) return false;
    return getQCStatements().getCount() > 0;
}

bool CCertificate::isSHA256() const {
    static const CASN1ObjectIdentifier sha256WithRSA("1.2.840.113549.1.1.11");
    return CAlgorithmIdentifier(elementAt(1)).getAlgorithm().equals(sha256WithRSA);
}

CASN1Sequence CCertificate::getCertificatePolicies() const {
    static const CASN1ObjectIdentifier policies("2.5.29.32");
    CASN1Sequence extension = getExtension(policies);
    if (extension.getCount() == 0) return CASN1Sequence();
    return CASN1Sequence(CASN1Object(extnValueBytes(extension)));
}

CASN1Sequence CCertificate::getAuthorityKeyIdentifier() const {
    static const CASN1ObjectIdentifier aki("2.5.29.35");
    CASN1Sequence extension = getExtension(aki);
    if (extension.getCount() == 0) throw CASN1ObjectNotFoundException();
    return CASN1Sequence(CASN1Object(extnValueBytes(extension)));
}

u32 CCertificate::checkIssuer() const {
    bool signatureOk = false;
    if (!CertStore::findIssuer(*this, &signatureOk)) return 0;
    return VANTOR_STATUS_CA_FOUND | (signatureOk ? VANTOR_STATUS_CERT_SIGNATURE_OK : 0);
}

bool CCertificate::verifySignature(const CCertificate& issuer) const {
    // An empty BIT STRING has no unused-bits octet: get(0) throws
    // ZEL_ERROR_INDEX_OUT_OF_RANGE.
    CASN1BitString key = issuer.getTBSCertificate().getSubjectPublicKeyInfo().getPublicKey();
    key.value.get(0);
    CASN1BitString signature(elementAt(2));
    if (signature.value.get(0) != 0) return false;  // a signature is whole octets
    signature.value.remove(0);

    try {
        // RFC 5280 §4.1.1.2: the outer signatureAlgorithm must equal the
        // signed one inside the TBSCertificate.
        CCertificateInfo tbs = getTBSCertificate();
        CAlgorithmIdentifier outer(elementAt(1));
        if (!outer.getAlgorithm().equals(CAlgorithmIdentifier(tbs.elementAt(2)).getAlgorithm())) return false;
        ZelByteArray signedBytes;
        tbs.toByteArray(signedBytes);
        return issuer.verifySignedBytes(outer, signedBytes.getData(), signedBytes.getLength(),
                                        signature.value.getData(), signature.value.getLength());
    } catch (...) {
        return false;
    }
}

bool CCertificate::verifySignedBytes(const CASN1Object& signatureAlgorithm, const u8* data, u32 length,
                                     const u8* signature, u32 signatureLength) const {
    try {
        RSADigestAlgorithm algorithm = RSA_DIGEST_SHA256;
        if (!digestOf(CAlgorithmIdentifier(signatureAlgorithm).getAlgorithm(), algorithm)) return false;
        RSAPublicKeyRecord key;
        if (!loadPublicKey(*this, key)) return false;
        u8 digest[32];
        u32 digestLength;
        if (algorithm == RSA_DIGEST_SHA256) {
            sha256(data, length, digest);
            digestLength = 32;
        } else {
            SHA1Context sha;
            sha.input(data, length);
            if (!sha.result()) return false;
            for (int i = 0; i < 5; ++i) {
                for (int b = 0; b < 4; ++b) digest[i * 4 + b] = static_cast<u8>(sha.H[i] >> (24 - 8 * b));
            }
            digestLength = 20;
        }
        return RSAVerifyDigest(signature, signatureLength, algorithm, digest, digestLength, &key) == 0;
    } catch (...) {
        return false;
    }
}
