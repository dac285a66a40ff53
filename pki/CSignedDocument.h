// A signed CMS file (".p7m" envelope, the PKCS#7 blob of a PDF signature, the
// envelope of an S/MIME message) parsed into its ContentInfo and SignedData.
#pragma once

#include <memory>
#include <string>

#include "foundation/ZelByteArray.h"
#include "pki/CMS.h"

// CSignedDocument accepts the file's bytes in DER (BER with indefinite
// lengths included), as bare base64 text or as base64 between PEM armour
// lines, insists on a ContentInfo of type id-signedData, and hands out the
// SignedData's parts. Bytes given by pointer are copied once, bytes handed
// over by move or as a CASN1Content are viewed where they are (decoded base64
// text: the decoded bytes once); everything handed out views those bytes.
//
// Thrown by the constructor:
//   int 1                         text that does not decode as base64
//   long ZEL_ERROR_INDEX_OUT_OF_RANGE  no bytes, or only one
//   int ZEL_ERROR_BAD_ENCODING (-6)   first byte not 0x30, or a short-form
//                                 length (a SEQUENCE under 128 bytes)
//   int ZEL_ERROR_INVALID         the content type is not id-signedData
//   CASN1Exception subclasses     malformed or truncated DER
class CSignedDocument {
public:
    CSignedDocument(const u8* data, int length);
    explicit CSignedDocument(ZelByteArray&& bytes);
    explicit CSignedDocument(const CASN1Content& bytes);
    virtual ~CSignedDocument();
    CSignedDocument(const CSignedDocument&) = delete;
    CSignedDocument& operator=(const CSignedDocument&) = delete;

    // Copy of the SignedData (tag kept).
    CSignedData getSignedData() const;
    CASN1SetOf getSignerInfos() const { return m_signerInfos; }
    // The certificates as SET OF (tag 0x31); empty when there are none.
    CASN1SetOf getCertificates() const { return m_certificates; }
    CASN1SetOf getDigestAlgorithms() const;
    // Signer index as SignerInfo; an index beyond the last gives an empty one.
    CSignerInfo getSignerInfo(u32 index) const;
    // The certificate of signer index, matched by its sid
    // (CSignerInfo::findCertificate: IssuerAndSerialNumber or
    // subjectKeyIdentifier, the first match); throws ZEL_ERROR_INVALID (int)
    // when none matches.
    CCertificate getSignerCertificate(u32 index) const;
    // The certificates indexed for the signers' lookups, built on first use
    // and kept with the document.
    const CertificateIndex& getCertificateIndex() const;
    // Verifies signer index over the encapsulated content, as
    // CSignedData::verify does, with the document's certificate index.
    u32 verify(u32 index, RevocationInfo* revocation, ZelVerdict* why = nullptr) const;
    // Appends the encapsulated content to out; the segments of a constructed
    // (BER) OCTET STRING are joined in order. A detached document throws
    // CASN1ObjectNotFoundException: ask isDetached first.
    void getContent(ZelByteArray& out) const;
    // The encapsulated content as one value without copying it: a view of
    // the document's bytes when it is a single OCTET STRING; the segments of
    // a constructed one are joined into a block of their own. Throws as
    // getContent does.
    CASN1Content getContentBytes() const;
    // True when the encapsulated ContentInfo holds its content type only.
    bool isDetached() const;
    // The number of octets of the envelope's DER (of the decoded bytes of
    // the text forms).
    u32 getSize() const { return m_size; }

private:
    // Decodes the bytes, in one of the three forms, and takes the envelope.
    void parse(const u8* data, u32 size, ZelByteArray* movable, const CASN1Content* view);

    std::unique_ptr<CContentInfo> m_contentInfo;
    std::unique_ptr<CSignedData> m_signedData;
    CASN1SetOf m_signerInfos;
    CASN1SetOf m_certificates;
    mutable std::unique_ptr<CertificateIndex> m_certificateIndex;
    u32 m_size = 0;
};

// What the constructor's exception being handled says about the bytes, in
// words (the table above). Only to be called inside a catch handler.
std::string signedDocumentErrorInWords();

// True when CSignedDocument reads the bytes as base64 text (bare or between
// armour lines) rather than as DER.
bool isSignedDocumentText(const u8* data, u32 size);

// Appends the content octets of an OCTET STRING; a constructed (BER) one,
// tag 0x24, has its segments joined in order, nested segmentation included
// down to 32 levels (deeper throws CASN1ParsingException).
void appendOctetStringContent(const CASN1Object& octets, ZelByteArray& out);
// The content octets of an OCTET STRING as one value: the value's own view
// for a primitive one (nothing copied), the joined segments in a block of
// their own for a constructed one (limits as above).
CASN1Content octetStringContent(const CASN1Object& octets);
