// The helper's part of one PDF signing: loads the document, adds the
// signature field (visible or not) and writes the document with the
// signature placeholders into the signature output device (whole, or as an
// incremental update when it is signed already). The library signs it.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>

#include "service/formats/PdfHelperProtocol.h"
#include "service/pdfhelper/PdfIncrementalUpdate.h"
#include "service/pdfhelper/PdfSignOutputDevice.h"
#include "service/pdfhelper/PdfSignatureField.h"

class PdfSignatureGenerator {
public:
    // Bytes reserved for the DER signature: the /Contents placeholder holds
    // twice as many hexadecimal digits.
    static constexpr size_t kSignatureSize = 10000;
    // Vertical step between fields stacked in one column.
    static constexpr int kFieldStep = 85;

    PdfSignatureGenerator();
    ~PdfSignatureGenerator();
    PdfSignatureGenerator(const PdfSignatureGenerator&) = delete;
    PdfSignatureGenerator& operator=(const PdfSignatureGenerator&) = delete;

    // Loads the document (the bytes must outlive the generator). Returns the
    // number of signed signature fields, or -1 when the document cannot be
    // loaded or its structure has no catalog. With signed fields, or
    // encrypted with AES-256, the document will be written as an
    // incremental update.
    int Load(const char* bytes, size_t length, PdfSourceMemory memory = PdfSourceMemory::Owned);
    // After a Load that PoDoFo refused: why, in words (DescribeLoadFailure);
    // "" otherwise.
    const std::string& LoadFailure() const { return m_loadFailure; }

    // The first "SignatureN" (N = 1, 2, ... in decimal) that no field of the
    // form is named.
    std::string FreeFieldName();

    // Adds the field named fieldName on the request's page (0 is the
    // first) at its left, the free bottom (FindFreeBottom), its width and
    // height; sets its texts (UTF-8, written as PDF text strings), the date
    // and the placeholders; draws the appearance when width x height > 0
    // (an appearance that fails is logged and left out); stores the
    // graphometric data; writes the document into the signature device and
    // fixes its /ByteRange. 0, or VANTOR_ERROR_PDF_FIELD_OUTSIDE_PAGE, with a
    // log line and the document unchanged, when the free bottom of a
    // stacked field lies below the page's box. Throws PoDoFo::PdfError (an
    // unknown page, a document that cannot be written).
    uint32_t InitSignature(const pdfhelper::SigningRequest& request, const std::string& fieldName);

    // The bottom for a new field at left: below the lowest signed field of
    // the same left edge that does not lie below the requested bottom, by
    // kFieldStep each. -1 without a document or a trailer dictionary, -2
    // without an indirect /Root, -3 without a catalog dictionary.
    double FindFreeBottom(int32_t left, int32_t bottom);

    // The memory file the document is written into (by default one of the
    // device's own), for the next InitSignature.
    void SetOutputFile(ZelMemoryFile&& file) { m_outputFile = std::move(file); }

    PdfSignOutputDevice* GetSignatureDevice() const { return m_device.get(); }
    PdfMemDocument* GetDocument() const { return m_document.get(); }
    PdfSignatureField* GetSignatureField() const { return m_field.get(); }

private:
    // FindFreeBottom with its structure code apart: 0, or -1 to -3.
    double findFreeBottom(int32_t left, int32_t bottom, int* code);
    void setAppearance(const char* imagePath, const char* description);

    // Declared so that the field goes before the document it points into.
    std::unique_ptr<PdfMemDocument> m_document;
    std::unique_ptr<PdfSignatureField> m_field;
    std::unique_ptr<PdfSignOutputDevice> m_device;
    ZelMemoryFile m_outputFile;
    size_t m_sourceLength = 0;
    std::string m_loadFailure;
};
