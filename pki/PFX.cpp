#include "pki/PFX.h"

#include <cstring>
#include <string>

#include "foundation/ZelFailure.h"
#include "foundation/ZelLogger.h"
#include "foundation/crypto/PKCS12KDF.h"
#include "foundation/crypto/ZelDES.h"
#include "foundation/crypto/ZelHMAC.h"
#include "foundation/crypto/ZelRC2.h"
#include "pki/AlgorithmOids.h"
#include "pki/CMS.h"
#include "vantor.h"

namespace {

const char* const kTag = "PFX::open";

const u8 kSequenceTag = 0x30;
const u8 kIntegerTag = 0x02;
const u8 kOctetStringTag = 0x04;
const u8 kWrapperTag = 0xA0;  // [0] EXPLICIT of ContentInfo and SafeBag

const char* const kIdData = "1.2.840.113549.1.7.1";
const char* const kIdEncryptedData = "1.2.840.113549.1.7.6";
const char* const kKeyBag = "1.2.840.113549.1.12.10.1.1";
const char* const kShroudedKeyBag = "1.2.840.113549.1.12.10.1.2";
const char* const kCertBag = "1.2.840.113549.1.12.10.1.3";

const char* const kUseLegacy = "export the file with the legacy algorithms (openssl pkcs12 -export -legacy)";

bool isOid(const CASN1Object& value, const char* dotted) {
    return value.getTag() == 0x06 && CASN1ObjectIdentifier(dotted).equals(value);
}

std::string oidText(const CASN1Object& value) {
    return value.getTag() == 0x06 ? CASN1ObjectIdentifier(value).toText() : "(none)";
}

// An error line with the reason, then the refusal.
[[noreturn]] void refuse(const std::string& reason) {
    failWith(VANTOR_ERROR_GENERIC, kTag, "%s", reason.c_str());
    throw ZEL_ERROR_INVALID;
}

// salt and iteration count of PKCS#12 PBE parameters (RFC 7292 appendix C:
// pkcs-12PbeParams ::= SEQUENCE { salt OCTET STRING, iterations INTEGER }),
// and whether they are within the limits. The count is the INTEGER's content
// read as an unsigned number; more than four octets fail the read.
struct PbeParameters {
    CASN1Object salt;
    u32 iterations = 0;
    bool usable = false;
};

PbeParameters readPbeParameters(const CASN1Object& parameters, u32 maxSalt) {
    PbeParameters out;
    if (parameters.getTag() != kSequenceTag) return out;
    CASN1Sequence sequence(parameters);
    out.salt = sequence.elementAt(0);
    CASN1Object count = sequence.elementAt(1);
    if (out.salt.getTag() != kOctetStringTag || count.getTag() != kIntegerTag) return out;
    out.iterations = CASN1Integer(count).getValue();
    out.usable = out.salt.value.getLength() <= maxSalt && out.iterations >= 1 &&
                 out.iterations <= PKCS12_MAX_ITERATIONS;
    return out;
}

// Refuses, with the reason in the log, an encryption this reader cannot or
// will not undo; called for every algorithm before anything is derived.
void checkEncryption(const CAlgorithmIdentifier& algorithm) {
    CASN1Object oid = algorithm.elementAt(0);
    if (isOid(oid, algoid::kPbes2))
        refuse(std::string("PKCS#12 file uses an unsupported encryption (PBES2, as OpenSSL 3 writes by default); ") +
               kUseLegacy);
    if (!isOid(oid, algoid::kPbeWithShaAnd3KeyTripleDesCbc) && !isOid(oid, algoid::kPbeWithShaAnd40BitRc2Cbc))
        refuse("PKCS#12 file uses an unsupported encryption (" + oidText(oid) + "); " + kUseLegacy);
    PbeParameters parameters = readPbeParameters(algorithm.getParameters(), PKCS12_MAX_SALT);
    if (!parameters.usable)
        refuse("PKCS#12 encryption parameters out of range (salt up to 128 bytes, 1 to 10000000 iterations)");
}

// The bags of a SafeContents, and the algorithm protecting each shrouded
// key bag, without decrypting anything.
void checkSafeContents(const CASN1Sequence& safeContents) {
    for (u32 i = 0; i < safeContents.getCount(); ++i) {
        CASN1Sequence bag(safeContents.elementAt(i));
        if (!isOid(bag.elementAt(0), kShroudedKeyBag)) continue;
        CASN1Sequence encryptedKey(CASN1Sequence(bag.elementAt(1)).elementAt(0));
        checkEncryption(CAlgorithmIdentifier(encryptedKey.elementAt(0)));
    }
}

// EncryptedData ::= SEQUENCE { version, EncryptedContentInfo }, and
// EncryptedContentInfo ::= SEQUENCE { contentType, algorithm, [0] IMPLICIT
// encryptedContent } (RFC 5652 §6.1, §8).
CASN1Sequence encryptedContentInfo(const CContentInfo& part) {
    return CASN1Sequence(CASN1Sequence(part.getContent()).elementAt(1));
}

// Decodes one DER value out of secret plaintext; the values view a block
// that is wiped with the last of them.
CASN1Sequence decodeSecret(const ZelSecretBytes& plain) {
    const u32 length = static_cast<u32>(plain.size());
    CASN1Content view(makeSecretBlock(plain.data(), length), 0, length);
    return CASN1Sequence(view);
}

}  // namespace

void toBMPString(const char* password, u8* out, u32& length) {
    const size_t n = password ? std::strlen(password) : 0;
    for (size_t i = 0; i < n; ++i) {
        out[2 * i] = 0x00;
        out[2 * i + 1] = static_cast<u8>(password[i]);
    }
    out[2 * n] = 0x00;
    out[2 * n + 1] = 0x00;
    length = static_cast<u32>(2 * (n + 1));
}

void setOddParity(u8 key[24]) {
    for (int i = 0; i < 24; ++i)
        if (__builtin_popcount(key[i]) % 2 == 0) key[i] ^= 0x01;
}

int decryptPBE(const CAlgorithmIdentifier& algorithm, const CASN1Object& encrypted, const char* password,
               ZelSecretBytes& out) {
    CASN1Object oid = algorithm.elementAt(0);
    const bool des3 = isOid(oid, algoid::kPbeWithShaAnd3KeyTripleDesCbc);
    if (!des3 && !isOid(oid, algoid::kPbeWithShaAnd40BitRc2Cbc)) return -1;
    PbeParameters parameters = readPbeParameters(algorithm.getParameters(), PKCS12_MAX_SALT);
    if (!parameters.usable) return -1;
    if (!password || std::strlen(password) > PKCS12_MAX_PASSWORD_CHARS) return -1;
    const u32 length = encrypted.value.getLength();
    if (length == 0 || length % 8 != 0) return -1;

    u8 bmp[2 * (PKCS12_MAX_PASSWORD_CHARS + 1)];
    u32 bmpLength = 0;
    toBMPString(password, bmp, bmpLength);
    const u8* salt = parameters.salt.value.getData();
    const u32 saltLength = parameters.salt.value.getLength();
    // RFC 7292 appendix B.3: ID 1 gives the key, ID 2 the IV.
    u8 key[24];
    u8 iv[8];
    deriveKeyPKCS12(PKCS12_ID_KEY, des3 ? 24 : 5, bmp, bmpLength, salt, saltLength, parameters.iterations, key);
    deriveKeyPKCS12(PKCS12_ID_IV, 8, bmp, bmpLength, salt, saltLength, parameters.iterations, iv);
    zelWipe(bmp, sizeof bmp);

    ZelSecretBytes plain(length);
    u32 rc;
    if (des3) {
        setOddParity(key);
        DES3CBCContext context;
        DES3CBCDecryptInit(context, key, iv);
        rc = DES3CBCUpdate(context, plain.data(), encrypted.value.getData(), length);
        zelWipe(&context, sizeof context);
    } else {
        RC2KeySchedule schedule;
        RC2ExpandKey(schedule, key);
        rc = RC2CBCDecrypt(encrypted.value.getData(), plain.data(), length, schedule, iv);
        zelWipe(&schedule, sizeof schedule);
    }
    zelWipe(key, sizeof key);
    zelWipe(iv, sizeof iv);
    if (rc != 0) return -1;

    // RFC 8018 §6.1.1 step 4 / RFC 7292 appendix C: 1 to 8 padding bytes,
    // each holding the count. A wrong key gives noise that fails this check
    // 255 times in 256; the DER decoding catches most of the rest.
    const u8 pad = plain.data()[length - 1];
    bool padded = pad >= 1 && pad <= 8;
    for (u32 i = 0; padded && i < pad; ++i) padded = plain.data()[length - 1 - i] == pad;
    if (!padded) return -1;
    plain.truncate(length - pad);
    out = std::move(plain);
    return 0;
}

CRSAPrivateKey::CRSAPrivateKey(const CASN1Content& der) : CASN1Sequence(der) {}

PFX::PFX(const CASN1Object& decoded) : CASN1Sequence(decoded) {}

PFX::~PFX() = default;

CRSAPrivateKey PFX::getPrivateKey() const {
    if (!m_privateKey) throw ZEL_ERROR_INVALID;
    return *m_privateKey;
}

void PFX::open(const char* password) {
    const char* text = password ? password : "";
    if (std::strlen(text) > PKCS12_MAX_PASSWORD_CHARS) refuse("PKCS#12 password longer than 63 characters");
    m_password = ZelSecretBytes(reinterpret_cast<const u8*>(text), std::strlen(text) + 1);

    try {
        CContentInfo authSafe(elementAt(1));
        if (!isOid(authSafe.getContentType(), kIdData)) {
            g_logger.warning(0, kTag, "PKCS#12 authSafe is not id-data (public-key integrity mode); nothing read");
            return;
        }
        CASN1Object content = authSafe.getContent();
        if (content.getTag() != kOctetStringTag) refuse("PKCS#12 authSafe content is not an OCTET STRING");
        CASN1Sequence authenticatedSafe(content.value);

        // Every algorithm and parameter visible without a key is checked
        // before any derivation: unsupported files and absurd iteration
        // counts are refused at once.
        for (u32 i = 0; i < authenticatedSafe.getCount(); ++i) {
            CContentInfo part(authenticatedSafe.elementAt(i));
            CASN1Object type = part.getContentType();
            if (isOid(type, kIdData))
                checkSafeContents(CASN1Sequence(part.getContent().value));
            else if (isOid(type, kIdEncryptedData))
                checkEncryption(CAlgorithmIdentifier(encryptedContentInfo(part).elementAt(1)));
        }
        if (getCount() >= 3) checkMac(elementAt(2), content.value);

        for (u32 i = 0; i < authenticatedSafe.getCount(); ++i) {
            CContentInfo part(authenticatedSafe.elementAt(i));
            CASN1Object type = part.getContentType();
            if (isOid(type, kIdData)) {
                readSafeContents(CASN1Sequence(part.getContent().value), false);
            } else if (isOid(type, kIdEncryptedData)) {
                CASN1Sequence info = encryptedContentInfo(part);
                ZelSecretBytes plain = decrypt(info.elementAt(1), info.elementAt(2));
                readSafeContents(decodeSecret(plain), true);
            }
        }
    } catch (const CASN1Exception& e) {
        failWith(VANTOR_ERROR_GENERIC, kTag, "PKCS#12 file cannot be read (damaged file or wrong password): %s",
                 exceptionInWords().c_str());
        throw;
    }
}

// RFC 7292 §4: MacData ::= SEQUENCE { mac DigestInfo, macSalt OCTET STRING,
// iterations INTEGER DEFAULT 1 }; the MAC is the HMAC, with the digest the
// DigestInfo names, over the content octets of the authSafe, keyed by
// appendix B with ID 3 and the digest's length. SHA-1 is the classic MAC;
// SHA-256 is what OpenSSL 3 writes by default, its key derived over SHA-256
// as well.
void PFX::checkMac(const CASN1Object& macData, const CASN1Content& authenticatedSafe) const {
    if (macData.getTag() != kSequenceTag) refuse("PKCS#12 MacData is not a SEQUENCE");
    CASN1Sequence mac(macData);
    CDigestInfo digestInfo(mac.elementAt(0));
    CASN1Object algorithm = CAlgorithmIdentifier(digestInfo.elementAt(0)).elementAt(0);
    const bool sha256 = isOid(algorithm, algoid::kSha256);
    if (!sha256 && !isOid(algorithm, algoid::kSha1))
        refuse("PKCS#12 file uses an unsupported integrity algorithm (" + oidText(algorithm) +
               "); only HMAC-SHA1 and HMAC-SHA256 MACs are read");
    CASN1Object expected = digestInfo.elementAt(1);
    CASN1Object salt = mac.elementAt(1);
    u32 iterations = 1;
    if (mac.getCount() >= 3) {
        CASN1Object count = mac.elementAt(2);
        if (count.getTag() != kIntegerTag) refuse("PKCS#12 MAC iteration count is not an INTEGER");
        iterations = CASN1Integer(count).getValue();
    }
    if (expected.getTag() != kOctetStringTag || salt.getTag() != kOctetStringTag ||
        salt.value.getLength() > PKCS12_MAX_SALT || iterations < 1 || iterations > PKCS12_MAX_ITERATIONS)
        refuse("PKCS#12 MAC parameters out of range (salt up to 128 bytes, 1 to 10000000 iterations)");

    const char* text = reinterpret_cast<const char*>(m_password.data());
    u8 bmp[2 * (PKCS12_MAX_PASSWORD_CHARS + 1)];
    u32 bmpLength = 0;
    toBMPString(text, bmp, bmpLength);
    const u32 length = sha256 ? HMAC_SHA256_LENGTH : HMAC_SHA1_LENGTH;
    u8 key[HMAC_SHA256_LENGTH];
    deriveKeyPKCS12(PKCS12_ID_MAC, length, bmp, bmpLength, salt.value.getData(), salt.value.getLength(), iterations,
                    key, sha256);
    u8 computed[HMAC_SHA256_LENGTH];
    if (sha256)
        hmacSha256(key, length, authenticatedSafe.getData(), authenticatedSafe.getLength(), computed);
    else
        hmacSha1(key, length, authenticatedSafe.getData(), authenticatedSafe.getLength(), computed);
    zelWipe(bmp, sizeof bmp);
    zelWipe(key, sizeof key);
    const bool match = expected.value.getLength() == length &&
                       equalConstantTime(computed, expected.value.getData(), length);
    if (!match) refuse("PKCS#12 integrity check failed: wrong password or damaged file");
}

ZelSecretBytes PFX::decrypt(const CASN1Object& algorithm, const CASN1Object& encrypted) const {
    CAlgorithmIdentifier identifier(algorithm);
    checkEncryption(identifier);
    ZelSecretBytes plain;
    if (decryptPBE(identifier, encrypted, reinterpret_cast<const char*>(m_password.data()), plain) != 0)
        refuse("PKCS#12 content does not decrypt: wrong password or damaged file");
    return plain;
}

// SafeBag ::= SEQUENCE { bagId, bagValue [0] EXPLICIT, bagAttributes }
// (RFC 7292 §4.2). Unknown bag types are passed over.
void PFX::readSafeContents(const CASN1Sequence& safeContents, bool inEncryptedPart) {
    for (u32 i = 0; i < safeContents.getCount(); ++i) {
        CASN1Sequence bag(safeContents.elementAt(i));
        CASN1Object bagId = bag.elementAt(0);
        CASN1Object wrapper = bag.elementAt(1);
        if (wrapper.getTag() != kWrapperTag) continue;
        CASN1Object bagValue = CASN1Sequence(wrapper).elementAt(0);
        if (isOid(bagId, kShroudedKeyBag)) {
            // EncryptedPrivateKeyInfo ::= SEQUENCE { algorithm, encryptedData }
            CASN1Sequence encryptedKey(bagValue);
            ZelSecretBytes plain = decrypt(encryptedKey.elementAt(0), encryptedKey.elementAt(1));
            takeKey(decodeSecret(plain));
        } else if (isOid(bagId, kKeyBag) && inEncryptedPart) {
            // A bare PrivateKeyInfo is taken only where a password protects it.
            takeKey(bagValue);
        } else if (isOid(bagId, kCertBag)) {
            // CertBag ::= SEQUENCE { certId, certValue [0] EXPLICIT OCTET STRING }
            CASN1Object certValue = CASN1Sequence(CASN1Sequence(bagValue).elementAt(1)).elementAt(0);
            if (certValue.getTag() != kOctetStringTag) continue;
            std::unique_ptr<CCertificate> certificate(CCertificate::createCertificate(certValue.value.bytes()));
            m_certificates.push_back(std::move(certificate));
        }
    }
}

// PrivateKeyInfo ::= SEQUENCE { version, algorithm, privateKey OCTET STRING }
// (RFC 5208 §5); the octets are the RSAPrivateKey.
void PFX::takeKey(const CASN1Object& privateKeyInfo) {
    CASN1Object privateKey = CASN1Sequence(privateKeyInfo).elementAt(2);
    if (privateKey.getTag() != kOctetStringTag) refuse("PKCS#12 key bag holds no private key");
    m_privateKey = std::make_unique<CRSAPrivateKey>(privateKey.value);
}
