// libFuzzer target for the library's reading of the PDF helper's answer: a
// helper that a hostile file made misbehave may answer anything. The input
// is read as a fields answer and as a signature answer; whatever decodes is
// then used as the verification and signing flows use it (the signature
// bytes of each field, its byte ranges against a document, the signed
// ranges, the signature written into /Contents and read back). Exceptions
// are the decoders' refusals; crashes and sanitizer reports are what this
// target looks for.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <vector>

#include "foundation/asn1/CASN1Exception.h"
#include "service/formats/PDFVerifier.h"
#include "service/formats/PdfHelperProtocol.h"
#include "service/formats/PdfSignedOutput.h"

namespace {

void useFields(const ZelByteArray& bytes) {
    int64_t result = 0;
    pdfhelper::FieldsAnswer answer;
    try {
        pdfhelper::decodeFieldsAnswer(bytes, result, answer);
    } catch (const CASN1Exception&) {
        return;
    }
    for (const pdfhelper::FieldFacts& field : answer.fields) {
        ByteRanges ranges;
        readByteRanges(field.byteRange, bytes.getLength(), ranges);
        ZelByteArray signature;
        int32_t rect[4];
        try {
            PDFVerifier::GetSignatureField(answer, field, signature, rect);
        } catch (...) {
            // a /Contents that is no hexadecimal text
        }
    }
}

// The written document is a buffer of the length the answer must name:
// the two bytes after the input's length.
void useSignature(const ZelByteArray& bytes, const ZelByteArray& input, std::vector<u8>& written) {
    int64_t result = 0;
    pdfhelper::SignatureAnswer answer;
    try {
        pdfhelper::decodeSignatureAnswer(bytes, input.getLength(), written.size(), result, answer);
    } catch (const CASN1Exception&) {
        return;
    }
    if (result != 0) return;
    PdfSignedOutput output(input.getData(), std::move(answer), written.data());
    size_t total = 0;
    output.ForEachSignedRange([&](const u8* data, size_t n) {
        if (n) total += data[0] + data[n - 1];
    });
    const u8 cms[] = {0x30, 0x03, 0x02, 0x01, 0x07};
    output.SetSignature(ZelByteArray(cms, sizeof cms));
    ZelByteArray file;
    for (const ZelFilePiece& piece : output.Pieces()) file.append(static_cast<const u8*>(piece.data), static_cast<u32>(piece.size));
    output.CheckWritten(file.getLength(), [&](uint64_t offset, void* buffer, size_t length) {
        if (offset > file.getLength() || length > file.getLength() - offset) return false;
        std::memcpy(buffer, file.getData() + offset, length);
        return true;
    });
}

}  // namespace

// The first two bytes are the length of the input document the signature
// answer may name as its prefix, the next two that of the document the
// helper wrote; the rest is the answer.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 4) return 0;
    const ZelByteArray bytes(data + 4, static_cast<u32>(size - 4));
    useFields(bytes);
    static const std::vector<u8> filler(65535, '%');
    const ZelByteArray input(filler.data(), static_cast<u32>(data[0]) << 8 | data[1]);
    std::vector<u8> written(static_cast<size_t>(data[2]) << 8 | data[3], '%');
    useSignature(bytes, input, written);
    return 0;
}
