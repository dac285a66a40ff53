#include "service/signers/CP12Signer.h"

#include <cstring>
#include <utility>

#include "foundation/ZelFailure.h"
#include "foundation/ZelLogger.h"
#include "foundation/ZelSecret.h"
#include "foundation/crypto/ZelRSA.h"
#include "pki/CCertificate.h"
#include "pki/PFX.h"
#include "service/atomicfile.h"
#include "vantor.h"

namespace {

const char* const kTagLoad = "CP12Signer::Load";
const char* const kTagSign = "CP12Signer::Sign";

// The key record (foundation/crypto/ZelRSA.h), wiped when released.
struct WipeRecord {
    void operator()(RSAPrivateKeyRecord* record) const {
        zelWipe(record, sizeof *record);
        delete record;
    }
};

// Copies a non-negative INTEGER's magnitude (leading zero octets dropped)
// right-aligned into a field of size bytes; the significant length, or 0
// when it is negative, zero or does not fit.
u32 putMagnitude(u8* field, u32 size, const CASN1Object& integer) {
    const u8* p = integer.value.getData();
    u32 n = integer.value.getLength();
    if (integer.getTag() != 0x02 || n == 0 || (p[0] & 0x80) != 0) return 0;
    while (n > 0 && *p == 0) {
        ++p;
        --n;
    }
    if (n == 0 || n > size) return 0;
    std::memcpy(field + size - n, p, n);
    return n;
}

// Fills the record from the RSAPrivateKey (RFC 8017 A.1.2): modulus,
// publicExponent (for the blinding and the check of the result) and the CRT
// values; the private exponent is not needed. False when a value does not
// fit its field (a modulus above 4096 bits, a prime above 2048).
bool fillRecord(const CRSAPrivateKey& key, RSAPrivateKeyRecord& record) {
    std::memset(&record, 0, sizeof record);
    const u32 k = putMagnitude(record.modulus, RSA_MAX_MODULUS_LEN, key.elementAt(1));
    bool ok = k != 0 && putMagnitude(record.publicExponent, RSA_MAX_MODULUS_LEN, key.elementAt(2)) != 0;
    ok = ok && putMagnitude(record.prime[0], RSA_MAX_PRIME_LEN, key.elementAt(4)) != 0;
    ok = ok && putMagnitude(record.prime[1], RSA_MAX_PRIME_LEN, key.elementAt(5)) != 0;
    ok = ok && putMagnitude(record.primeExponent[0], RSA_MAX_PRIME_LEN, key.elementAt(6)) != 0;
    ok = ok && putMagnitude(record.primeExponent[1], RSA_MAX_PRIME_LEN, key.elementAt(7)) != 0;
    ok = ok && putMagnitude(record.coefficient, RSA_MAX_PRIME_LEN, key.elementAt(8)) != 0;
    record.bits = static_cast<u16>(8 * k);
    return ok;
}

// The certificate carries this key's public half: its subjectPublicKey BIT
// STRING holds exactly the DER RSAPublicKey { modulus, publicExponent }
// (RFC 3279 §2.3.1) made of the private key's own values.
bool belongsToKey(const CCertificate& certificate, const ZelByteArray& publicKeyDer) {
    CASN1BitString bits = certificate.getTBSCertificate().getSubjectPublicKeyInfo().getPublicKey();
    if (bits.value.getLength() < 2 || bits.value.get(0) != 0) return false;
    bits.value.remove(0);  // the unused-bits octet; narrows the view, copies nothing
    return bits.value == publicKeyDer;
}

}  // namespace

CP12Signer::CP12Signer() = default;

CP12Signer::~CP12Signer() = default;

u32 CP12Signer::Load(const char* path, const char* password) {
    ZelByteArray bytes;
    const ZelFileResult read = path ? readWholeFile(path, bytes) : ZelFileResult::refusal("no file named");
    if (!read) {
        return failWith(VANTOR_ERROR_FILE_NOT_FOUND, kTagLoad, "PKCS#12 file %s: cannot be read (%s)",
                        path ? path : "", read.why().c_str());
    }
    std::unique_ptr<PFX> pfx;
    try {
        pfx = std::make_unique<PFX>(CASN1Object(std::move(bytes)));
    } catch (const CASN1Exception&) {
        failWith(VANTOR_ERROR_GENERIC, kTagLoad, "PKCS#12 file %s: not DER (damaged or truncated file): %s", path,
                 exceptionInWords().c_str());
        throw;
    }
    pfx->open(password);
    if (!pfx->hasPrivateKey()) {
        failWith(VANTOR_ERROR_GENERIC, kTagLoad, "PKCS#12 file %s: holds no private key", path);
        throw ZEL_ERROR_INVALID;
    }
    auto key = std::make_unique<CRSAPrivateKey>(pfx->getPrivateKey());

    // RFC 7292 does not order the bags: OpenSSL puts the key's certificate
    // first, other tools the CA first. The signer certificate is the one
    // holding this key's public half; a CA certificate in the SignerInfo
    // would make every verifier refuse the signature.
    CASN1Sequence publicKey;
    publicKey.addElement(key->elementAt(1));
    publicKey.addElement(key->elementAt(2));
    ZelByteArray publicKeyDer;
    publicKey.toByteArray(publicKeyDer);
    for (const auto& certificate : pfx->getCertificates()) {
        if (belongsToKey(*certificate, publicKeyDer)) {
            m_certificate = std::make_unique<CCertificate>(*certificate);
            break;
        }
    }
    if (!m_certificate) {
        return failWith(VANTOR_ERROR_CERT_NOT_FOUND, kTagLoad,
                        "PKCS#12 file %s: holds no certificate for its private key (%d certificates)", path,
                        static_cast<int>(pfx->getCertificates().size()));
    }
    m_key = std::move(key);
    return 0;
}

u32 CP12Signer::GetCertificate(const char*, CCertificate** certificate, ZelByteArray& certificateId) {
    if (!certificate) return VANTOR_ERROR_GENERIC;
    *certificate = nullptr;
    if (!m_certificate) return VANTOR_ERROR_CERT_NOT_FOUND;
    certificateId.append(static_cast<u8>('1'));
    *certificate = new CCertificate(*m_certificate);
    return 0;
}

u32 CP12Signer::Sign(const ZelByteArray& data, const ZelByteArray&, u32 mechanism, ZelByteArray& signature) {
    g_logger.debug(0, "--> CP12Signer::Sign", "algo: %d", static_cast<int>(mechanism));
    const u32 failed = static_cast<u32>(-1);
    if (!m_key) return failed;
    std::unique_ptr<RSAPrivateKeyRecord, WipeRecord> record(new RSAPrivateKeyRecord());
    if (!fillRecord(*m_key, *record)) {
        return failWith(failed, kTagSign, "%s", "RSA key values do not fit (modulus up to 4096 bits)");
    }
    u8 out[RSA_MAX_MODULUS_LEN];
    u32 length = 0;
    u32 rc = RSAPrivateEncryptBlinded(out, &length, data.getData(), data.getLength(), record.get());
    if (rc != 0) {
        return failWith(failed, kTagSign, "RSA private operation failed: %x", rc);
    }
    signature.append(out, length);
    return 0;
}
