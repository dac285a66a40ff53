// XML Signatures (W3C XML-Signature Syntax and Processing), enveloped or
// detached, XAdES-BES (ETSI TS 101 903 v1.3.2) with the CAdES option.
#pragma once

#include <string>

#include "service/formats/CSignatureGenerator.h"

class CXAdESGenerator : public CSignatureGeneratorBase {
public:
    // A copy of the sign context's generator: signer, time-stamp client,
    // alias and mechanism (the last two are not used here); the content
    // starts empty. xades: qualifying properties, second reference and
    // SHA-256 throughout; without it RSA-SHA1 over SHA-1 digests. The
    // hash-only flag of the source is kept: such a signer is handed the bare
    // SHA-256 digest of the canonical SignedInfo, and the signature is
    // RSA-SHA256 whatever xades says. referenceUri: the URI of a detached
    // signature's document reference, the input file as seen from where the
    // signature is written.
    CXAdESGenerator(const CSignatureGenerator& source, bool xades, const char* referenceUri);
    ~CXAdESGenerator() override = default;

    // Parses the content and appends to out the signed document: the input
    // with ds:Signature as the last child of its root (enveloped), or a
    // document whose root is ds:Signature referring to referenceUri
    // (detached). The bytes written are exactly those that were digested and
    // signed. The Ids it writes are unique in the output document; an
    // enveloped signature of a signed document leaves every earlier
    // signature as valid as it was. 0, the signer's code, a certificate-check
    // code (with verifyCertificate), or VANTOR_ERROR_INVALID_FILE for content
    // that is not XML, has no root element, cannot be canonicalised, leaves
    // nothing to sign, or holds a signature that the new one would
    // invalidate; refusal() then says which in words.
    u32 Generate(ZelByteArray* out, int detached, int verifyCertificate) override;

    // Why the last Generate refused the content (VANTOR_ERROR_INVALID_FILE);
    // empty otherwise.
    const std::string& refusal() const { return m_refusal; }

    const char* getSignatureId() const { return m_signatureId.c_str(); }

private:
    bool m_xades;
    bool m_hashOnly;
    std::string m_signatureId;
    std::string m_referenceUri;
    std::string m_refusal;

    u32 refuse(std::string why);
};
