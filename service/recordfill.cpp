#include "service/recordfill.h"

#include <cstdlib>
#include <cstring>
#include <string>

#include "foundation/ZelBase64.h"
#include "foundation/ZelFailure.h"
#include "foundation/ZelLogger.h"
#include "pki/AlgorithmOids.h"
#include "service/globals.h"
#include "service/records.h"

namespace {

// A name as records and the report show it: the characters the log
// escapes are escaped the same way, so a NUL inside a value shows as \x00
// and does not cut the name.
std::string nameText(const CName& name) {
    ZelByteArray text;
    name.getNameAsString(text);  // NUL-terminated
    const size_t length = text.getLength() > 0 ? text.getLength() - 1 : 0;
    return escapeControls(reinterpret_cast<const char*>(text.getData()), length);
}

std::string hexText(const CASN1Content& bytes) {
    if (bytes.getLength() == 0) return std::string();
    return bytes.toHexString();
}

template <size_t N>
void setTime(char (&field)[N], const CASN1UTCTime& time) {
    time.getTime(field, static_cast<u32>(N));
}

// The texts shared by SignerRecord and TS_INFO that describe a certificate.
template <typename R>
void fillCertificateTexts(R* r, const CCertificate& cert) {
    setText(r->subject, nameText(cert.getSubject()).c_str());
    setText(r->serial, hexText(cert.getSerialNumber().value).c_str());
    setText(r->issuer, nameText(cert.getIssuer()).c_str());
    setTime(r->certNotAfter, cert.getNotAfter());
    setTime(r->certNotBefore, cert.getNotBefore());
}

// A malloc'd copy of the certificate's DER.
u8* certificateCopy(const CCertificate& cert, int32_t& length) {
    ZelByteArray der;
    cert.toByteArray(der);
    u8* copy = static_cast<u8*>(std::malloc(der.getLength() ? der.getLength() : 1));
    if (!copy) throw ZEL_ERROR_OUT_OF_MEMORY;
    std::memcpy(copy, der.getData(), der.getLength());
    length = static_cast<int32_t>(der.getLength());
    return copy;
}

template <typename R>
void fillCertificateFields(R* r, const CCertificate& cert) {
    fillCertificateTexts(r, cert);
    std::free(r->certificate);
    r->certificate = nullptr;
    r->certificateLength = 0;
    r->certificate = certificateCopy(cert, r->certificateLength);
}

template <typename R>
void releaseExtensions(R* r) {
    if (r->extensions) {
        for (int32_t i = 0; i < r->extensionCount; ++i) std::free(r->extensions[i]);
        std::free(r->extensions);
    }
    r->extensions = nullptr;
    r->extensionCount = 0;
}

// The extension texts of cert hung from r (nothing when it has none).
void fillExtensions(SignerRecord* r, const CCertificate& cert) {
    releaseExtensions(r);
    CASN1Sequence wrapper = cert.getExtensions();  // [3] { Extensions }
    if (wrapper.getCount() == 0) return;
    CASN1Sequence extensions(wrapper.elementAt(0));
    u32 n = extensions.getCount();
    if (n == 0) return;
    // One entry more, left null: the release walks to it (service/records.h).
    char** array = static_cast<char**>(std::calloc(static_cast<size_t>(n) + 1, sizeof(char*)));
    if (!array) throw ZEL_ERROR_OUT_OF_MEMORY;
    r->extensions = array;
    for (u32 i = 0; i < n; ++i) {
        array[i] = extensionText(extensions.elementAt(i));
        r->extensionCount = static_cast<int32_t>(i + 1);
    }
}

// The certificate blocks of a record in a document's filling: shared with
// the records filled before it that name the same certificate, made for the
// first of them. The record is a fresh one (nothing hung from it yet).
void fillSharedBlocks(SignerRecord* r, const CCertificate& cert, SharedCertificateBlocks& shared) {
    auto found = shared.made.find(cert.value.getData());
    // The certificate is the one whose blocks were made when its encoding,
    // not only its address, is theirs.
    if (found == shared.made.end() ||
        !cert.encodes(found->second.certificate, static_cast<u32>(found->second.length))) {
        r->certificate = nullptr;
        r->extensions = nullptr;
        r->extensionCount = 0;
        r->certificate = certificateCopy(cert, r->certificateLength);
        fillExtensions(r, cert);
        shared.made[cert.value.getData()] = {r->certificate, r->certificateLength, r->extensions, r->extensionCount};
        return;
    }
    const SharedCertificateBlocks::Blocks& b = found->second;
    r->certificate = b.certificate;
    r->certificateLength = b.length;
    r->extensions = b.extensions;
    r->extensionCount = b.extensionCount;
}

}  // namespace

std::unique_ptr<CCertificate> findSignerCertificate(const CSignerInfo& signer, const CASN1SetOf& certificates) {
    return findSignerCertificate(signer, CertificateIndex(certificates));
}

std::unique_ptr<CCertificate> findSignerCertificate(const CSignerInfo& signer, const CertificateIndex& certificates) {
    try {
        return std::unique_ptr<CCertificate>(new CCertificate(signer.findCertificate(certificates)));
    } catch (int) {
        return nullptr;
    }
}

void prepareSignerRecord(SignerRecord* r, bool revocationCheck) {
    r->timeStamp = nullptr;
    r->counterSigners = nullptr;
    r->counterSignerCount = 0;
    r->revocationInfo = revocationCheck ? allocRevocationInfo() : nullptr;
}

char* extensionText(const CASN1Object& extension) {
    CASN1Sequence ext(extension);
    std::string dotted = CASN1ObjectIdentifier(ext.elementAt(0)).toText();
    std::string name;
    if (!oidMapName(dotted, name)) name = dotted;
    CASN1Object value = ext.getCount() > 0 ? ext.elementAt(ext.getCount() - 1) : CASN1Object();
    const u32 length = value.value.getLength();
    std::string text = name + ":";
    if (length > kMaxExtensionTextOctets) {
        ZelByteArray head(value.value.getData(), kMaxExtensionTextOctets);
        text += head.toHexString();
        text += CASN1ObjectIdentifier::kElidedArc;
    } else {
        text += hexText(value.value);
    }
    char* block = static_cast<char*>(std::malloc(text.size() + 1));
    if (!block) throw ZEL_ERROR_OUT_OF_MEMORY;
    std::memcpy(block, text.c_str(), text.size() + 1);
    return block;
}

int32_t sha1AfterJune2011(uint32_t status, const char* signingTime) {
    if (status & VANTOR_STATUS_CERT_SHA256) return 0;
    if (!signingTime || signingTime[0] == '\0') return 0;
    return std::strncmp(signingTime, "110630", 6) > 0 ? 1 : 0;
}

void fillCertificateRecord(SignerRecord* r, const CCertificate& cert, SharedCertificateBlocks* shared) {
    if (!shared) {
        fillCertificateFields(r, cert);
        fillExtensions(r, cert);
        return;
    }
    fillCertificateTexts(r, cert);
    fillSharedBlocks(r, cert, *shared);
}

void fillSignerRecord(SignerRecord* r, const CCertificate* cert, const CSignerInfo& signer,
                      SharedCertificateBlocks* shared) {
    if (cert) fillCertificateRecord(r, *cert, shared);
    setText(r->digestAlgorithm, signer.getDigestAlgorithm().getAlgorithm().toText().c_str());
    r->signingTime[0] = '\0';
    try {
        setTime(r->signingTime, signer.getSigningTime());
    } catch (...) {
        r->signingTime[0] = '\0';  // no signingTime attribute, or one that does not decode
    }
    // The signature's own signingCertificateV2 binding is always SHA-256
    // (RFC 5035 ESSCertIDv2 default).
    setText(r->signingCertificateV2, algoid::kSha256);
    r->sha1AfterJune2011 = sha1AfterJune2011(r->status, r->signingTime);
}

uint32_t fillTsInfo(TS_INFO* r, const CTimeStampToken& token, bool revocationCheck) {
    g_logger.info(0, "--> verifyTST", "TS_INFO: %p", static_cast<void*>(r));
    r->counterSigners = nullptr;
    r->counterSignerCount = 0;
    r->signingCertificateV2[0] = '\0';

    // RFC 3161 §2.4.1, RFC 5652 §5.3: the TSA certificate is the one the
    // token's signer identifier names (the one the token is verified with),
    // which need not be the first of the set; a token whose signer names
    // none of its certificates describes none.
    ZelVerdict why;
    CASN1SetOf certificates = token.getCertificates();
    std::unique_ptr<CCertificate> tsa = findSignerCertificate(token.getSignerInfo(), certificates);
    if (tsa) {
        fillCertificateFields(r, *tsa);
    } else if (certificates.getCount() == 0) {
        // RFC 3161 §2.4.1: the TSA leaves its certificate out unless the
        // request's certReq asked for it; nothing here can check the token.
        refuseWith(&why, "verifyTST", "the time-stamp token carries no TSA certificate");
    } else {
        refuseWith(&why, "verifyTST", "none of the %u certificates of the time-stamp token is its signer's",
                   certificates.getCount());
    }

    CTSTInfo info = token.getTSTInfo();
    setTime(r->timeStampDate, info.getGenTime());
    setText(r->timeStampSerial, hexText(info.getSerialNumber().value).c_str());

    if (!r->revocationInfo && revocationCheck) r->revocationInfo = allocRevocationInfo();
    // Without the signer's certificate the check finds nothing to verify
    // with: the words above say why.
    r->status = token.verify(r->revocationInfo, tsa ? &why : nullptr);
    keepVerdict(r, why);

    CMessageImprint imprint = info.getMessageImprint();
    setText(r->timeStampImprintAlgorithm, imprint.getHashAlgorithm().getAlgorithm().toText().c_str());
    CASN1OctetString hashed = imprint.getHashedMessage();
    std::string b64;
    base64EncodeString(std::string(reinterpret_cast<const char*>(hashed.value.getData()), hashed.value.getLength()),
                       b64);
    setText(r->timeStampImprint, b64.c_str());
    setText(r->digestAlgorithm, info.getHashAlgorithm().getAlgorithm().toText().c_str());
    releaseExtensions(r);
    g_logger.info(0, "<-- verifyTST", "TS_INFO: %p", static_cast<void*>(r));
    return 0;
}
