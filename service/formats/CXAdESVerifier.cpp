#include "service/formats/CXAdESVerifier.h"

#include <algorithm>
#include <cstring>
#include <functional>
#include <limits>
#include <map>
#include <set>
#include <string>
#include <unordered_map>

#include "foundation/ZelBase64.h"
#include "foundation/ZelLogger.h"
#include "foundation/crypto/ZelDigest.h"
#include "pki/AlgorithmOids.h"
#include "pki/EssCertId.h"
#include "pki/RsaSignature.h"
#include "service/atomicfile.h"
#include "service/formats/XAdESVerifierParts.h"
#include "service/formats/XmlCoverage.h"
#include "service/formats/XmlSigIds.h"
#include "service/formats/XmlTree.h"
#include "vantor.h"

namespace xades {

bool decodeBase64Text(const std::string& text, ZelByteArray& out) {
    std::string compact;
    for (char c : text)
        if (c != ' ' && c != '\t' && c != '\r' && c != '\n') compact += c;
    if (compact.empty()) return false;
    return base64DecodeText(reinterpret_cast<const u8*>(compact.data()), static_cast<u32>(compact.size()), out);
}

bool refuse(XAdESSignatureInfo& info, const char* tag, const std::string& where, const std::string& words) {
    g_logger.error(0, tag, "%s: %s", where.c_str(), words.c_str());
    if (info.refusal.empty()) info.refusal = words;
    return false;
}

bool notSupported(XAdESSignatureInfo& info, const std::string& where, const std::string& words) {
    return refuse(info, "validate", where, words);
}

const char* const kWorkBound = "the verification's work bound is reached";
const char* const kValueRefused = "the signature value does not verify with the certificate's key";

std::string quoted(const std::string& text) { return text.size() > 200 ? text.substr(0, 200) + "..." : text; }

// XMLDSig §4.4.4: the base64 (base64Binary: the alphabet and white space,
// nothing else) of a DER certificate, as the element's only content.
CCertificate* certificateFromText(const xmlNode* certificate, bool* exact) {
    std::string text;
    for (const xmlNode* c = certificate->children; c; c = c->next) {
        if (c->type == XML_ELEMENT_NODE || c->type == XML_ENTITY_REF_NODE) throw ZEL_ERROR_BAD_ENCODING;
        if ((c->type == XML_TEXT_NODE || c->type == XML_CDATA_SECTION_NODE) && c->content)
            text += reinterpret_cast<const char*>(c->content);
    }
    ZelByteArray der;
    if (text.find('-') != std::string::npos || !decodeBase64Text(text, der) || der.getLength() < 2 ||
        der.getData()[0] != 0x30)
        throw ZEL_ERROR_BAD_ENCODING;
    std::unique_ptr<CCertificate> read(CCertificate::createCertificate(der));
    if (exact) *exact = propertyValueReads(PropertyValue::Certificate, text);
    return read.release();
}

}  // namespace xades

namespace {

using namespace xades;

// The work of one verification grows with its document, whatever its
// signatures ask (XML Signature Best Practices §2.1 and §2.3: anyone can
// sign transforms with a key of their own): a budget of node visits, a
// constant multiple of the document, shared by every reference, transform
// and coverage judgement, and caps on what one signature may ask.
const unsigned long long kBudgetBase = 1000000ULL;
const unsigned long long kBudgetPerNode = 8ULL;
// ds:Signature elements without SignedInfo (nothing to validate) that get a
// record; the rest are left out.
const int kMaxBareSignatures = 100;

// Core validation (XMLDSig §3.2) of one signature, with the binding of its
// signed properties to its certificate, and the node sets its validated
// references selected, from which its coverage is judged once every
// signature of the document is validated. XML Signature Best Practices
// §2.1: the signature value is checked first; the references of a
// signature whose value does not verify are neither dereferenced nor
// transformed, and it covers nothing.
void validate(const DocumentScope& scope, xmlNode* signature, int index, XAdESSignatureInfo& info,
              XmlSignatureCoverage& coverage) {
    coverage.signature = signature;
    xmlNode* signedInfo = childElement(signature, kNsDs, "SignedInfo");
    if (!signedInfo) {
        // Words for its verdict; no error line each: a document may hold a
        // hundred such elements (Load names them in one line).
        info.refusal = "the signature has no ds:SignedInfo";
        return;
    }
    const std::string schemaBreak = signatureSchemaBreak(signature, signedInfo);
    if (!schemaBreak.empty()) {
        refuse(info, "validate", "Signature " + std::to_string(index), schemaBreak);
        return;
    }
    SignerCandidates signer(info);
    const bool signatureValid = signatureValueValid(scope, signedInfo, index, info);
    if (!signatureValid) {
        g_logger.debug(0, "validate", "Signature %d: its value does not verify; no reference is dereferenced", index);
        return;
    }
    int references = 0;
    for (xmlNode* reference = signedInfo->children; reference; reference = reference->next)
        if (isElement(reference, kNsDs, "Reference")) ++references;
    if (references > kMaxReferences) {
        refuse(info, "validate", "Signature " + std::to_string(index),
               std::to_string(references) + " references, more than " + std::to_string(kMaxReferences) +
                   ": not valid");
        return;
    }

    bool referencesValid = true;
    int number = 0;
    coverage.firstWalk = scope.nodes->lastWalk() + 1;
    CanonicalDigests digests;
    std::set<std::pair<xmlDoc*, xmlNode*>> searched;
    // The first reference that fails, in words: the signature's one error
    // line, unless a refusal on the way wrote its own.
    std::string firstFailure;
    for (xmlNode* reference = signedInfo->children; reference; reference = reference->next) {
        if (!isElement(reference, kNsDs, "Reference")) continue;
        ++number;
        // A reference asking what is not supported makes the signature not
        // valid: the rest are not looked at.
        const std::string where = "Signature " + std::to_string(index) + ", reference " + std::to_string(number);
        if (!referenceSupported(reference, info, where)) {
            referencesValid = false;
            break;
        }
        g_logger.debug(0, "validate", "Signature %d, reference %d: dereferenced and transformed", index, number);
        ReferenceData data;
        std::string why;
        const bool valid = referenceValid(scope, reference, signature, data, digests, info, where, why);
        if (scope.budget->spent()) {
            refuse(info, "validate", where, kWorkBound);
            referencesValid = false;
            break;
        }
        if (!valid && firstFailure.empty()) firstFailure = referenceLabel(reference, number) + ": " + why;
        referencesValid = referencesValid && valid;
        if (!valid) continue;
        // The signed properties below a node set are looked for once, and a
        // node set taken again adds nothing to the coverage: a reference
        // repeated a thousand times walks the document once.
        if (searched.insert(std::make_pair(data.doc, data.top)).second) signer.addSignedProperties(data, signature);
        if (!data.external && !data.isBytes && digests.reused()) continue;
        if (data.external) {
            coverage.content = coverage.content || !data.isBytes || !data.bytes.empty();
        } else {
            coverage.content = coverage.content || scope.nodes->selectionHasContent();
            coverage.sets.push_back(XmlNodeSet{data.top, std::move(data.excluded)});
        }
    }
    if (references == 0)
        refuse(info, "validate", "Signature " + std::to_string(index), "its ds:SignedInfo holds no ds:Reference");
    else if (!referencesValid && info.refusal.empty() && !firstFailure.empty())
        refuse(info, "validate", "Signature " + std::to_string(index), firstFailure);
    info.coreValid = references > 0 && referencesValid;
    signer.settle(index);
    coverage.valid = info.coreValid;
    coverage.lastWalk = scope.nodes->lastWalk();
    if (!info.coreValid) coverage.sets.clear();
    if (coverage.valid) recordRead(signature, signedInfo, info, coverage);
}

// The first ds:X509Certificate of ds:KeyInfo/ds:X509Data, then the further
// ones (a chain, or one key certified twice) as candidates; a further one
// that is no certificate is passed over. When the first is no certificate
// the signature has none: it is not valid, with the words (the document's
// other signatures are verified all the same).
void readKeyInfoCertificates(xmlNode* signature, int index, XAdESSignatureInfo& info) {
    xmlNode* keyInfo = childElement(signature, kNsDs, "KeyInfo");
    bool first = true;
    for (xmlNode* data = keyInfo ? keyInfo->children : nullptr; data; data = data->next) {
        if (!isElement(data, kNsDs, "X509Data")) continue;
        for (xmlNode* c = data->children; c; c = c->next) {
            if (!isElement(c, kNsDs, "X509Certificate")) continue;
            if (first) {
                first = false;
                if (!readsAs([&] {
                        info.x509Certificate.reset(certificateFromText(c));
                        return true;
                    }))
                    refuse(info, "readKeyInfoCertificates", "Signature " + std::to_string(index),
                           "its ds:X509Certificate does not hold a certificate (base64 of one DER certificate)");
                continue;
            }
            try {
                info.otherCertificates.emplace_back(certificateFromText(c));
            } catch (...) {
                g_logger.warning(0, "readKeyInfoCertificates", "%s", "a further X509Certificate is no certificate");
            }
        }
    }
}

void parseSignature(const DocumentScope& scope, xmlNode* signature, int index, bool validated,
                    XAdESSignatureInfo& info, XmlSignatureCoverage& coverage) {
    xmlNode* signedInfo = childElement(signature, kNsDs, "SignedInfo");
    xmlNode* method = childElement(signedInfo, kNsDs, "SignatureMethod");
    const std::string algorithm = method ? attribute(method, "Algorithm") : std::string();
    if (algorithm.find("sha256") != std::string::npos)
        info.digestCode = 2;
    else if (algorithm.find("sha512") != std::string::npos)
        info.digestCode = 3;
    else
        info.digestCode = 1;

    xmlNode* value = childElement(signature, kNsDs, "SignatureValue");
    if (value) {
        std::string text = signatureValueText(value);
        info.signatureValue.append(reinterpret_cast<const u8*>(text.data()), static_cast<u32>(text.size()));
    }

    readKeyInfoCertificates(signature, index, info);
    if (validated) validate(scope, signature, index, info, coverage);
}

// Each signature's coverage from what its validated references selected.
// A signature whose judgement ran out of work budget is not valid.
void judgeCoverage(XmlDocumentNodes& nodes, XmlWorkBudget& budget, const std::vector<XmlSignatureCoverage>& coverage,
                   XAdESSignatureSet& set) {
    const std::vector<XmlCoverageVerdict> verdicts = judgeCoverage(nodes, coverage, budget);
    for (size_t i = 0; i < verdicts.size(); ++i) {
        XAdESSignatureInfo& info = *set.signatures[i];
        info.partialCoverage = !verdicts[i].whole;
        info.firstUncovered = verdicts[i].firstUncovered;
        if (verdicts[i].budgetSpent && info.coreValid) {
            refuse(info, "judgeCoverage", "Signature " + std::to_string(i), kWorkBound);
            info.coreValid = false;
        }
        if (!info.firstUncovered.empty())
            g_logger.warning(0, "judgeCoverage", "Signature %d does not cover %s", static_cast<int>(i),
                             info.firstUncovered.c_str());
    }
}

}  // namespace

bool CXAdESVerifier::Load(const char* fileName, const char* detachedContent, bool validated) {
    m_set.reset();
    ZelByteArray file;
    const ZelFileResult read = fileName ? readWholeFile(fileName, file) : ZelFileResult::refusal("no file named");
    if (!read) {
        m_refusal = "cannot be read (" + read.why() + ")";
        return false;
    }
    return LoadMemory(file.getData(), file.getLength(), detachedContent, validated);
}

bool CXAdESVerifier::LoadMemory(const u8* data, size_t length, const char* detachedContent, bool validated) {
    m_set.reset();
    XmlDocPtr doc = parseXml(data, length, &m_refusal);
    if (!doc) return false;
    m_refusal = "not a well-formed XML document";
    xmlNode* root = xmlDocGetRootElement(doc.get());
    if (!root) return false;
    std::vector<xmlNode*> signatures = findElements(root, kNsDs, "Signature");
    m_refusal = "an XML document without any XML Signature (no ds:Signature element)";
    if (signatures.empty()) return false;
    m_refusal.clear();
    IdIndex ids(root);
    XmlDocumentNodes nodes(doc.get());
    XmlWorkBudget budget(kBudgetBase + kBudgetPerNode * nodes.size());
    DocumentScope scope{doc.get(), &ids, detachedContent, &nodes, &budget, &signatures};
    std::unique_ptr<XAdESSignatureSet> set(new XAdESSignatureSet());
    std::vector<XmlSignatureCoverage> coverage;
    int bare = 0;
    for (xmlNode* signature : signatures) {
        // Elements without SignedInfo validate nothing; past a few they get
        // no record (a hundred thousand of them cost a record each).
        if (!childElement(signature, kNsDs, "SignedInfo") && ++bare > kMaxBareSignatures) continue;
        std::unique_ptr<XAdESSignatureInfo> info(new XAdESSignatureInfo());
        coverage.emplace_back();
        parseSignature(scope, signature, static_cast<int>(set->signatures.size()), validated, *info, coverage.back());
        set->signatures.push_back(std::move(info));
    }
    if (bare > kMaxBareSignatures)
        g_logger.error(0, "Load", "%d ds:Signature elements without SignedInfo: those after the first %d get no record",
                       bare, kMaxBareSignatures);
    if (validated) {
        judgeCoverage(nodes, budget, coverage, *set);
        g_logger.debug(0, "Load", "Work: %llu of %llu node visits", budget.used(), budget.total());
    }
    m_set = std::move(set);
    return true;
}

CASN1ObjectIdentifier CXAdESVerifier::GetDigestAlgorithmOid(int index) const {
    switch (getSignature(index).digestCode) {
        case 2: return CASN1ObjectIdentifier(algoid::kSha256);
        case 3: return CASN1ObjectIdentifier(algoid::kSha512);
        default: return CASN1ObjectIdentifier(algoid::kSha1);
    }
}

u32 CXAdESVerifier::Verify(int index, RevocationInfo* revocation) const {
    if (!m_set) return 0xFFFFFFFFu;
    const XAdESSignatureInfo& info = getSignature(index);
    // A signature without a certificate verifies nothing and covers
    // nothing (VANTOR_STATUS_PARTIAL_COVERAGE, as for any signature that
    // does not verify).
    if (!info.x509Certificate) return info.partialCoverage ? VANTOR_STATUS_PARTIAL_COVERAGE : 0;
    u32 word = certificateStatusBits(*info.x509Certificate, revocation, false);
    if (info.sha256Value) word |= VANTOR_STATUS_SHA256;
    if (info.signedPropertiesBound)
        word |= VANTOR_STATUS_ATTR_CONTENT_TYPE | VANTOR_STATUS_ATTR_MESSAGE_DIGEST |
                VANTOR_STATUS_ATTR_SIGNING_CERTIFICATE;
    // A signature bound to another certificate than the one it verifies
    // with is not valid, whatever its value and digests say.
    if (info.signingCertificateMismatch)
        word |= VANTOR_STATUS_SIGNING_CERT_MISMATCH;
    else if (info.coreValid)
        word |= VANTOR_STATUS_SIGNATURE_VALID;
    if (info.issuerSerialWarning) word |= VANTOR_STATUS_ISSUER_SERIAL_MISMATCH;
    if (info.partialCoverage) word |= VANTOR_STATUS_PARTIAL_COVERAGE;
    return word;
}
