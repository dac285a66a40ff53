// A new signature field of a PDF (ISO 32000-1 §12.7.4.5, §12.8.1): the widget
// annotation on a page, listed in the interactive form, with its signature
// dictionary, the placeholders for the signature value, and the optional
// text and image appearance. This library's own class on PoDoFo's field, not
// PoDoFo's PdfSignatureField.
#pragma once

#include <memory>
#include <string>

#include <podofo/podofo.h>

class PdfSignatureField : public PoDoFo::PdfField {
public:
    // Builds the field on the page (appended to the page's /Annots and the
    // form's /Fields, the form made when missing), its /Type /Sig dictionary
    // with /Filter /Adobe.PPKLite and the SubFilter, /T and /F 132.
    PdfSignatureField(PoDoFo::PdfPage* page, const PoDoFo::PdfRect& rect, PoDoFo::PdfDocument* document,
                      const PoDoFo::PdfString& fieldName, const char* subFilter);
    ~PdfSignatureField() override;

    // Each setter replaces its key of the signature dictionary; the label
    // and value are kept for the appearance.
    void SetSignatureReason(const PoDoFo::PdfString& label, const PoDoFo::PdfString& reason);
    void SetSignatureLocation(const PoDoFo::PdfString& label, const PoDoFo::PdfString& location);
    void SetSignatureName(const PoDoFo::PdfString& label, const PoDoFo::PdfString& name);
    void SetSignatureDate(const PoDoFo::PdfDate& date);
    // /ByteRange and /Contents as raw text that the signature output device
    // finds and fills: "[ 0 1234567890 1234567890 1234567890]" and "<", 2n
    // "0", ">".
    void SetSignaturePlaceholder(size_t size);
    // The two raw values SetSignaturePlaceholder put in the signature
    // dictionary, as the document holds them: the signature output device
    // notes where the writer puts exactly these objects. PoDoFo's
    // invalid-data-type error before SetSignaturePlaceholder.
    const PoDoFo::PdfData& GetByteRangePlaceholder() const { return placeholder("ByteRange"); }
    const PoDoFo::PdfData& GetContentsPlaceholder() const { return placeholder("Contents"); }
    // The appearance: the image (JPEG or PNG, by the name's ending) shrunk
    // to fit and the description, name, reason and location lines, in form
    // XObjects FRM (n0 and n2) under an outer XObject that /AP /N names.
    // Throws PoDoFo::PdfError when the image cannot be loaded; /AP is then
    // not set.
    void SetAppearance(const char* imagePath, const char* description);
    // A direct dictionary under key with /Encrypted_Graphometric_Data and
    // /Version; the data is stored as given.
    void SetGraphometricData(const PoDoFo::PdfString& key, const PoDoFo::PdfString& data,
                             const PoDoFo::PdfString& version);

    PoDoFo::PdfObject* GetSignatureObject() const { return m_signature; }

private:
    void Init();
    PoDoFo::PdfDictionary& signatureDictionary();
    void replaceKey(const PoDoFo::PdfName& key, const PoDoFo::PdfObject& value);
    const PoDoFo::PdfData& placeholder(const char* key) const;

    PoDoFo::PdfObject* m_signature = nullptr;  // owned by the document
    PoDoFo::PdfString m_fieldName;
    PoDoFo::PdfRect m_rect;
    std::string m_subFilter;
    PoDoFo::PdfDocument* m_document;
    std::unique_ptr<PoDoFo::PdfImage> m_image;
    PoDoFo::PdfString m_nameLabel, m_name;
    PoDoFo::PdfString m_reasonLabel, m_reason;
    PoDoFo::PdfString m_locationLabel, m_location;
};
