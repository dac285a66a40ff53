// A PDF being signed, as the helper wrote it with its new signature field
// (service/formats/PdfHelperProtocol.h): the library digests the two signed
// byte ranges where they lie, writes the signature into the /Contents value
// and, once the file is written, reads both values back from it.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <vector>

#include "foundation/ZelByteArray.h"
#include "foundation/ZelFile.h"
#include "service/formats/PdfHelperProtocol.h"

class PdfSignedOutput {
public:
    // input is the document the helper was given; an incremental update
    // refers to its first prefixLength bytes. written holds the answer's writtenLength
    // bytes the helper wrote, where the signature is filled in. Both must
    // outlive this object. The answer's positions were checked when it was
    // decoded.
    PdfSignedOutput(const u8* input, pdfhelper::SignatureAnswer&& answer, u8* written);

    uint64_t Length() const { return m_answer.prefixLength + m_answer.writtenLength; }
    // Bytes the /Contents placeholder holds ("<", 2n hex digits, ">").
    size_t SignatureCapacity() const { return (m_answer.contentsLength - 2) / 2; }

    // ISO 32000-1 §12.8.1: the two signed ranges, everything but the
    // /Contents value, handed to consume in file order without copying.
    void ForEachSignedRange(const std::function<void(const u8*, size_t)>& consume) const;
    // Writes the signature as upper-case hexadecimal into /Contents, filling
    // the rest with "0"; false (nothing changed) when it does not fit.
    bool SetSignature(const ZelByteArray& signature);

    // Reads back a file written from Pieces() after SetSignature, through
    // read, at the two noted positions only: the key "/ByteRange" followed
    // by an array that the verifier takes for exactly the ranges around
    // /Contents, and the key "/Contents" followed by the signature's hex
    // string of the placeholder's size. Null when the file holds them, else
    // what is wrong.
    const char* CheckWritten(uint64_t fileLength, const ZelFileReadAt& read) const;

    // The whole document: the referred input (for an update), then what the
    // helper wrote.
    std::vector<ZelFilePiece> Pieces() const;

private:
    u8* writtenAt(uint64_t position) { return m_written + (position - m_answer.prefixLength); }

    const u8* m_input;
    pdfhelper::SignatureAnswer m_answer;
    u8* m_written;
    ZelByteArray m_signature;  // what SetSignature wrote
    bool m_signed = false;
};
