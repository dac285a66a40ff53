/*
 * Builds a CMS SignedData envelope (RFC 5652) around the content the generator holds, signed by
 * the certificate its signer gives. AddToSignedDocument can first take over the content,
 * SignerInfos, certificates, digest algorithms, content type, version and CRLs of an existing
 * attached envelope, so that the new signature is added beside the old ones. Generate calls
 * GenerateEnvelope, which fetches the certificate and passes it to AddSigner. AddSigner computes
 * the digests and the signature, adds an optional time stamp and appends one SignerInfo and the
 * certificate to the sets. LayOut then encodes those sets and derives every DER length into a
 * header and a trailer, and Generate joins header, content and trailer into one buffer.
 */
#include "service/formats/CSignatureGenerator.h"

#include <memory>

#include "foundation/ZelFailure.h"
#include "foundation/ZelLogger.h"
#include "foundation/asn1/CASN1Exception.h"
#include "foundation/asn1/DerCodec.h"
#include "foundation/crypto/SHA256.h"
#include "foundation/crypto/ZelDigest.h"
#include "pki/AlgorithmOids.h"
#include "pki/CCertificate.h"
#include "pki/CMS.h"
#include "pki/CSignedDocument.h"
#include "pki/CTSAClient.h"
#include "pki/HTTPRequest.h"
#include "pki/TimeStamp.h"
#include "service/signers/CBaseSigner.h"
#include "vantor.h"

namespace {

const char* const kTag = "CSignatureGenerator::Generate";
const char* const kTagAdd = "CSignatureGenerator::AddToSignedDocument";

void digestOf(bool sha256Mode, const u8* data, u32 length, ZelByteArray& out) {
    ZelDigest digest(sha256Mode);
    digest.update(data, length);
    digest.finish(out);
}

// DER identifier and definite length.
void appendHeader(ZelByteArray& out, u8 tag, uint64_t length) {
    // der::writeHeader returns how many bytes it wrote. Ten bytes hold the tag, the long-form
    // length prefix and eight length octets, which is the largest header a 64-bit length needs.
    u8 hdr[10];
    out.append(hdr, der::writeHeader(tag, length, hdr));
}

// The contents of a signature OCTET STRING; the segments of a constructed
// one (tag 0x24) are joined.
void octets(const CASN1Object& value, ZelByteArray& out) {
    // A primitive string's value is appended as it is. A constructed one is walked segment by
    // segment, recursing, so nested constructed segments are also flattened in order.
    if (value.getTag() != 0x24) {
        out.append(value.value.getData(), value.value.getLength());
        return;
    }
    CASN1Sequence segments(value);
    for (u32 i = 0; i < segments.getCount(); ++i) octets(segments.elementAt(i), out);
}

// Logs the signer out when Generate leaves, whichever way.
class LogoutOnExit {
public:
    // With a null signer the destructor does nothing.
    explicit LogoutOnExit(CBaseSigner* signer) : m_signer(signer) {}
    ~LogoutOnExit() {
        if (m_signer) m_signer->Logout();
    }
    LogoutOnExit(const LogoutOnExit&) = delete;
    LogoutOnExit& operator=(const LogoutOnExit&) = delete;

private:
    CBaseSigner* m_signer;
};

}  // namespace

CSignatureGenerator::CSignatureGenerator(CBaseSigner* signer, bool hashOnly)
    : CSignatureGeneratorBase(signer), m_hashOnly(hashOnly) {}

CSignatureGenerator::~CSignatureGenerator() = default;

namespace {

// In a handler: the envelope parsed but its parts do not read.
u32 unreadableEnvelope() {
    return failWith(VANTOR_ERROR_INVALID_FILE, kTagAdd, "the envelope to add a signature to cannot be read (%s)",
                    exceptionInWords().c_str());
}

}  // namespace

// Every part is read into locals before any member is assigned, so a parse failure in the try
// block leaves the generator as it was. Only int, long and CASN1Exception are turned into
// VANTOR_ERROR_INVALID_FILE; other exceptions travel on.
u32 CSignatureGenerator::AddToSignedDocument(const ZelByteArray& file) {
    std::unique_ptr<CSignedDocument> parsed;
    try {
        parsed.reset(new CSignedDocument(file.getData(), static_cast<int>(file.getLength())));
    } catch (...) {
        return failWith(VANTOR_ERROR_INVALID_FILE, kTagAdd,
                        "the input to add a signature to is not a CMS SignedData (%s)",
                        signedDocumentErrorInWords().c_str());
    }
    const CSignedDocument& document = *parsed;
    if (document.isDetached())
        return failWith(VANTOR_ERROR_DETACHED_PKCS7, kTagAdd,
                        "the envelope to add a signature to is detached: the content it signs is not in it");
    try {
        CSignedData signedData = document.getSignedData();
        ZelByteArray content;
        document.getContent(content);
        CASN1SetOf signerInfos = document.getSignerInfos();
        CASN1SetOf certificates = document.getCertificates();
        CASN1SetOf digestAlgorithms = document.getDigestAlgorithms();
        ZelByteArray contentType;
        signedData.getContentInfo().getContentType().toByteArray(contentType);
        u32 version = CASN1Integer(signedData.elementAt(0)).getValue();
        CASN1Object crls;
        // Index 3 onward skips version, digestAlgorithms and encapContentInfo, and the last
        // element (signerInfos) is excluded. For example, with six elements i runs over 3 and 4,
        // so a [1] at index 4 is kept and a [0] certificates set is ignored.
        for (u32 i = 3; i + 1 < signedData.getCount(); ++i) {
            CASN1Object element = signedData.elementAt(i);
            if (element.getTag() == 0xA1) crls = element;
        }
        // Everything parsed: take it over.
        m_content.append(content);
        m_signerInfos = signerInfos;
        m_certificates = certificates;
        m_digestAlgorithms = digestAlgorithms;
        m_contentType = contentType;
        // The version never drops below 1: an envelope read as 3 keeps 3, and 0 becomes 1.
        m_version = version > 1 ? version : 1;
        m_crls = crls;
        return 0;
    } catch (int) {
        return unreadableEnvelope();
    } catch (long) {
        return unreadableEnvelope();
    } catch (const CASN1Exception&) {
        return unreadableEnvelope();
    }
}

u32 CSignatureGenerator::Generate(ZelByteArray* out, int detached, int verifyCertificate) {
    Envelope envelope;
    u32 rv = GenerateEnvelope(&envelope, detached, verifyCertificate);
    if (rv != 0) return rv;
    const u32 contentLength = envelope.content ? envelope.content->getLength() : 0;
    // The sum is taken in 64 bits so three 32-bit lengths cannot wrap; a total above 0xFFFFFFFF
    // cannot fit a ZelByteArray and is thrown as out of memory.
    const uint64_t total =
        uint64_t{envelope.header.getLength()} + contentLength + uint64_t{envelope.trailer.getLength()};
    if (total > 0xFFFFFFFFull) throw ZEL_ERROR_OUT_OF_MEMORY;
    ZelByteArray der;
    der.reserve(static_cast<u32>(total));
    der.append(envelope.header);
    if (envelope.content) der.append(*envelope.content);
    der.append(envelope.trailer);
    *out = std::move(der);
    return 0;
}

u32 CSignatureGenerator::GenerateEnvelope(Envelope* out, int detached, int verifyCertificate) {
    g_logger.debug(0, kTag, "%s", "");
    CCertificate* raw = nullptr;
    ZelByteArray certificateId;
    ZelFailureMark mark;
    u32 rv = m_signer->GetCertificate(m_alias, &raw, certificateId);
    // Built only after GetCertificate returns, so every return below, including a failed
    // GetCertificate, logs the signer out.
    LogoutOnExit logout(m_signer);
    // Ownership is taken before rv is checked, so a certificate handed back together with a
    // failure code is still deleted.
    std::unique_ptr<CCertificate> certificate(raw);
    if (rv != 0) {
        // A line is written only when the signer recorded no reason of its own, so a failure never
        // gets two.
        if (!mark.reported()) failWith(rv, kTag, "the signer gives no certificate (%X)", rv);
        return rv;
    }
    if (!certificate) return failWith(VANTOR_ERROR_CERT_NOT_FOUND, kTag, "the signer gives no certificate");
    rv = AddSigner(*certificate, certificateId, verifyCertificate);
    certificate.reset();
    if (rv != 0) return rv;

    // A digest given in place of the content (SetContentDigest) signs
    // content the generator does not hold, which is never embedded. Empty
    // content is embedded like any other (RFC 5652 §5.2: an eContent of no
    // octets), so that the envelope does not read as a detached one.
    const bool embed = m_contentDigest.getLength() == 0 && detached == 0;
    g_logger.debug(0, kTag, "ContentInfo");
    Envelope envelope;
    LayOut(embed, &envelope);
    *out = std::move(envelope);
    g_logger.debug(0, "<-- CSignatureGenerator::Generate", "OK");
    return 0;
}

u32 CSignatureGenerator::AddSigner(const CCertificate& certificate, const ZelByteArray& certificateId,
                                   int verifyCertificate) {
    g_logger.debug(0, kTag, "bVerifyCertificate: %d", verifyCertificate);
    if (verifyCertificate) {
        u32 check = CheckSignerCertificate(certificate);
        if (check != 0) return check;
    }

    // There is one SignerInfo generator per object, so each of its fields is cleared first;
    // otherwise a second AddSigner would carry over the previous signer's certificate, digest,
    // signature or token.
    CSignerInfoGenerator& sig = m_signerInfoGenerator;
    sig.signerCertificate.clear();
    sig.certificateHash.clear();
    sig.messageDigest.clear();
    sig.signature.clear();
    sig.timeStampToken.clear();
    sig.contentType.clear();
    sig.contentType.append(m_contentType);  // empty (id-data) for a new envelope

    ZelByteArray certificateDer;
    certificate.toByteArray(certificateDer);
    g_logger.debug(0, kTag, "HASH");
    u8 certificateHash[32];
    // The signing-certificate hash is SHA-256 in both digest modes.
    sha256(certificateDer.getData(), certificateDer.getLength(), certificateHash);
    g_logger.debug(0, kTag, "setSigningCertificate");
    sig.signerCertificate.append(certificateDer);
    sig.certificateHash.append(certificateHash, 32);

    const bool sha256Mode = UsesSha256(m_cades, m_mechanism);
    const bool digestGiven = m_contentDigest.getLength() > 0;
    // A digest given by the caller must match the mode: 32 bytes for SHA-256, 20 otherwise. A
    // mismatch throws ZEL_ERROR_INVALID out of Generate.
    if (digestGiven && m_contentDigest.getLength() != (sha256Mode ? 32u : 20u)) throw ZEL_ERROR_INVALID;
    CAlgorithmIdentifier algorithm(sha256Mode ? algoid::kSha256 : algoid::kSha1);
    // An entry for the same digest is not listed twice, whether or not its
    // parameters are encoded (NULL or absent).
    bool listed = false;
    // For example, an inherited SHA-256 entry with NULL parameters is not byte-equal to the new
    // one with none, but its OID matches, so no second entry is added.
    for (u32 i = 0; i < m_digestAlgorithms.getCount() && !listed; ++i) {
        CASN1Object entry = m_digestAlgorithms.elementAt(i);
        listed = entry == algorithm ||
                 (entry.getTag() == 0x30 && CAlgorithmIdentifier(entry).getAlgorithm().equals(algorithm.getAlgorithm()));
    }
    if (!listed) m_digestAlgorithms.addElement(algorithm);

    g_logger.debug(0, kTag, "CertificateHash");
    g_logger.debug(0, kTag, sha256Mode ? "CertificateHash: CKM_SHA256_RSA_PKCS" : "CertificateHash: CKM_SHA1_RSA_PKCS");
    if (digestGiven)
        sig.messageDigest.append(m_contentDigest);
    else
        digestOf(sha256Mode, m_content.getData(), m_content.getLength(), sig.messageDigest);
    // The SignerInfo names the digest actually used (SHA-1 and
    // sha1WithRSAEncryption in the SHA-1 mode).
    sig.sha1Mode = !sha256Mode;
    ZelByteArray signedAttributes;
    // The signature covers the digest of the DER signed attributes (which include the message
    // digest), not the digest of the content itself.
    sig.getSignedAttributes(&signedAttributes);
    ZelByteArray digest;
    digestOf(sha256Mode, signedAttributes.getData(), signedAttributes.getLength(), digest);

    ZelByteArray toSign;
    // In hash-only mode the bare digest goes to the signer. Otherwise the signer gets a DER
    // DigestInfo naming the algorithm around the digest.
    if (m_hashOnly) {
        toSign.append(digest);
    } else {
        CDigestInfo(algorithm, CASN1OctetString(digest)).toByteArray(toSign);
    }

    g_logger.debug(0, kTag, "Sign");
    u32 rv = SignAndCheck(certificate, toSign, m_hashOnly, certificateId, sig.signature);
    if (rv != 0) {
        g_logger.debug(0, kTag, "Sign error: %x", rv);
        return rv;
    }

    // A provisional SignerInfo is built only to read the signature value as it will be encoded.
    // The time stamp's imprint is the SHA-256 of those octets, and the token is stored in sig so
    // that the final SignerInfo below carries it as an unsigned attribute.
    if (m_tsa) {
        CSignerInfo provisional{CASN1Object()};
        sig.getSignerInfo(provisional);
        ZelByteArray stamped;
        octets(provisional.getEncryptedDigest(), stamped);
        u8 imprint[32];
        sha256(stamped.getData(), stamped.getLength(), imprint);
        CTimeStampToken* token = nullptr;
        int tsaResult = m_tsa->getTimeStamp(ZelByteArray(imprint, 32), &token);
        std::unique_ptr<CTimeStampToken> owned(token);
        if (tsaResult != 0 || !owned) {
            g_logger.debug(0, kTag, "TSA error: %x", static_cast<unsigned>(tsaResult));
            return failWith(VANTOR_ERROR_TSA, kTag, "time-stamping authority %s: %s",
                            loggableUrl(m_tsa->getUrl()).c_str(),
                            m_tsa->failure().empty() ? "no token" : m_tsa->failure().c_str());
        }
        owned->toByteArray(sig.timeStampToken);
    }

    // Built after the optional token is stored, so a requested time stamp is part of the
    // SignerInfo that is added.
    CSignerInfo signerInfo{CASN1Object()};
    sig.getSignerInfo(signerInfo);
    m_signerInfos.addElement(signerInfo);
    m_certificates.addElement(certificate);
    return 0;
}

// RFC 5652 §5.1, DER with definite lengths throughout: every length is known
// once the content's size and the three sets are, so the content itself is
// never copied here.
void CSignatureGenerator::LayOut(bool embedContent, Envelope* out) const {
    ZelByteArray versionDer, algorithmsDer, typeDer, signedDataOid;
    CASN1Integer(static_cast<int>(m_version)).toByteArray(versionDer);
    m_digestAlgorithms.toByteArray(algorithmsDer);
    // An inherited content type is used as it is; a new envelope names id-data.
    if (m_contentType.getLength() > 0)
        typeDer.append(m_contentType);
    else
        CASN1ObjectIdentifier(cms::kOidData).toByteArray(typeDer);
    CASN1ObjectIdentifier(cms::kOidSignedData).toByteArray(signedDataOid);

    // certificates [0] IMPLICIT, crls [1] IMPLICIT (kept from an existing
    // envelope), signerInfos.
    ZelByteArray& trailer = out->trailer;
    trailer.clear();
    {
        // The certificates SET is written with tag 0xA0, which is the [0] IMPLICIT form SignedData
        // uses.
        CASN1Object certificates(m_certificates);
        certificates.setTag(0xA0);
        certificates.toByteArray(trailer);
    }
    // CRLs appear only when AddToSignedDocument found a [1] element in an existing envelope.
    if (m_crls.getTag() == 0xA1) m_crls.toByteArray(trailer);
    m_signerInfos.toByteArray(trailer);

    // Lengths are derived from the inside out, and der::headerSize counts the tag together with
    // the length octets. For example, with 200 content bytes the OCTET STRING header is 04 81 C8,
    // giving 203; the [0] around it adds 3 more, giving 206. When nothing is embedded,
    // encapContentInfo holds only the type.
    const uint64_t contentLength = embedContent ? m_content.getLength() : 0;
    const uint64_t octetStringLength = embedContent ? der::headerSize(contentLength) + contentLength : 0;
    const uint64_t explicitLength = embedContent ? der::headerSize(octetStringLength) + octetStringLength : 0;
    const uint64_t encapLength = typeDer.getLength() + explicitLength;
    const uint64_t signedDataLength = versionDer.getLength() + algorithmsDer.getLength() +
                                      der::headerSize(encapLength) + encapLength + trailer.getLength();
    const uint64_t wrapperLength = der::headerSize(signedDataLength) + signedDataLength;
    const uint64_t contentInfoLength = signedDataOid.getLength() + der::headerSize(wrapperLength) + wrapperLength;

    ZelByteArray& header = out->header;
    header.clear();
    // The headers are written from the outside in, in exactly the order their lengths were derived
    // above, so every length matches the bytes that follow it.
    appendHeader(header, 0x30, contentInfoLength);
    header.append(signedDataOid);
    appendHeader(header, 0xA0, wrapperLength);
    appendHeader(header, 0x30, signedDataLength);
    header.append(versionDer);
    header.append(algorithmsDer);
    appendHeader(header, 0x30, encapLength);
    header.append(typeDer);
    if (embedContent) {
        appendHeader(header, 0xA0, octetStringLength);
        appendHeader(header, 0x04, contentLength);
    }
    // The envelope points into m_content instead of copying it, so it is valid only while the
    // generator lives and its content is unchanged. Generate copies it into its output at once.
    out->content = embedContent ? &m_content : nullptr;
}
