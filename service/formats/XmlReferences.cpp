// XML Signature references: what each selects, its transforms, and its
// digest (XMLDSig §4.4.3, §6.6).
#include "service/formats/XAdESVerifierParts.h"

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
#include "service/formats/XmlCoverage.h"
#include "service/formats/XmlSigIds.h"
#include "service/formats/XmlTree.h"
#include "vantor.h"

namespace xades {

// XMLDSig §4.4.3.2: "" the whole document, "#name" the element whose Id
// attribute is name, anything else the detached content, as octets: what
// the signer digested is told by the transforms, not guessed from whether
// the octets parse. The XPointer forms ("#xpointer(...)") are not
// resolved, nor other attributes of type ID (a SAML "ID").
bool dereference(const DocumentScope& scope, xmlNode* reference, ReferenceData& data) {
    if (!hasAttribute(reference, "URI") || !attribute(reference, "URI").empty()) {
        std::string uri = attribute(reference, "URI");
        if (!uri.empty() && uri[0] == '#') {
            const std::string id = uri.substr(1);
            if (id.compare(0, 9, "xpointer(") == 0) {
                data.unresolved = "the XPointer form is not resolved (only URI=\"\" and \"#\" with an Id value)";
                return false;
            }
            data.doc = scope.doc;
            data.withoutComments = true;
            data.top = scope.ids->find(id);
            if (!data.top)
                data.unresolved = scope.ids->count(id) > 1 ? "more than one element has that Id"
                                                          : "no element has that Id";
            return data.top != nullptr;
        }
        if (!scope.detachedContent || !*scope.detachedContent) {
            data.unresolved = "it names data outside the document, and no file of the signed content is set (option " +
                              std::to_string(VANTOR_OPT_PLAINTEXT) + ")";
            return false;
        }
        ZelByteArray content;
        if (const ZelFileResult read = readWholeFile(scope.detachedContent, content); !read) {
            data.unresolved = "the file of the signed content cannot be read (" + read.why() + ")";
            return false;
        }
        if (!scope.budget->spend(1 + content.getLength() / 16)) return false;
        data.isBytes = true;
        data.external = true;
        data.bytes.assign(reinterpret_cast<const char*>(content.getData()), content.getLength());
        return true;
    }
    data.doc = scope.doc;
    data.withoutComments = true;
    return true;
}

// XMLDSig §4.4.3.3: octets handed to a transform that takes a node set are
// parsed into one first.
bool asNodeSet(ReferenceData& data) {
    if (!data.isBytes) return true;
    data.owned = parseXml(reinterpret_cast<const u8*>(data.bytes.data()), data.bytes.size());
    if (!data.owned) return false;
    data.doc = data.owned.get();
    data.top = nullptr;
    data.excluded.clear();
    data.isBytes = false;
    data.bytes.clear();
    return true;
}

// The ds:DigestMethod of a reference (XMLDSig §6.2.1, XML Encryption
// §5.7.2): SHA-256 or SHA-1; false for any other.
bool referenceDigestMethod(const xmlNode* reference, bool& sha256) {
    const xmlNode* method = childElement(reference, kNsDs, "DigestMethod");
    const std::string algorithm = method ? attribute(method, "Algorithm") : std::string();
    sha256 = algorithm == xmldsig::kSha256;
    return sha256 || algorithm == xmldsig::kSha1;
}

// Before a reference is dereferenced, every algorithm and expression it
// names is one the verification supports (XML Signature Best Practices
// §2.1: nothing a signature asks is run for a digest that is checked after
// it): its DigestMethod; the transforms of XMLDSig §6.6 known here (XPath
// Filter 2.0 subtracting the signatures, XPath filtering that keeps them
// out, enveloped signature, Canonical XML 1.0 with or without comments);
// and at most kMaxTransforms of them, each XPath of a filter counted.
bool referenceSupported(xmlNode* reference, XAdESSignatureInfo& info, const std::string& where) {
    // An expression of a supported form is refused for its prefix's
    // binding, which the words then name; any other for its form.
    auto orBinding = [](const xmlNode* xpath, const std::string& supported) {
        const std::string binding = signaturePrefixBinding(xpath);
        return binding.empty() ? supported : binding;
    };
    bool sha256 = false;
    if (!referenceDigestMethod(reference, sha256)) {
        const xmlNode* method = childElement(reference, kNsDs, "DigestMethod");
        return notSupported(info, where,
                            "digest method " + quoted(method ? attribute(method, "Algorithm") : "(none)") +
                                " not supported");
    }
    xmlNode* transforms = childElement(reference, kNsDs, "Transforms");
    int count = 0;
    for (xmlNode* t = transforms ? transforms->children : nullptr; t; t = t->next) {
        if (t->type != XML_ELEMENT_NODE) continue;
        ++count;
        const std::string algorithm = attribute(t, "Algorithm");
        if (algorithm == xmldsig::kXPathFilter2) {
            for (xmlNode* x = t->children; x; x = x->next) {
                if (!isElement(x, xmldsig::kXPathFilter2, "XPath")) continue;
                ++count;
                if (!subtractsSignatures(x))
                    return notSupported(info, where,
                                        "XPath Filter 2.0 \"" + quoted(attribute(x, "Filter")) + "\" expression \"" +
                                            quoted(expressionText(x)) + "\" not supported (" +
                                            orBinding(x, "only the signatures may be subtracted") + ")");
            }
        } else if (algorithm == xmldsig::kXPath) {
            xmlNode* x = childElement(t, kNsDs, "XPath");
            if (!x || !keepsOutSignatures(x))
                return notSupported(info, where,
                                    "XPath transform expression \"" + quoted(x ? expressionText(x) : "") +
                                        "\" not supported (" +
                                        (x ? orBinding(x, "only not(ancestor-or-self::ds:Signature)")
                                           : std::string("only not(ancestor-or-self::ds:Signature)")) +
                                        ")");
        } else if (algorithm != xmldsig::kC14N && algorithm != xmldsig::kC14NWithComments &&
                   algorithm != xmldsig::kEnvelopedSignature) {
            return notSupported(info, where, "transform " + quoted(algorithm) + " not supported");
        }
        if (count > kMaxTransforms)
            return refuse(info, "transform", where,
                          "More than " + std::to_string(kMaxTransforms) + " transforms in one reference: refused");
    }
    return true;
}

// XML-Signature XPath Filter 2.0, "subtract" only: the subtrees of the
// signatures leave the node set.
bool subtractFilter(const DocumentScope& scope, xmlNode* transform, ReferenceData& data) {
    bool any = false;
    for (xmlNode* xpath = transform->children; xpath; xpath = xpath->next) {
        if (!isElement(xpath, xmldsig::kXPathFilter2, "XPath")) continue;
        any = true;
        const std::vector<xmlNode*>* signatures = data.doc == scope.doc ? scope.signatures : nullptr;
        if (!subtractXPathFilter(data.doc, xpath, data.excluded, signatures) ||
            !scope.budget->spend(signatures ? signatures->size() : 1))
            return false;
    }
    return any;
}

// The XPath transform in its one form: the document's signatures leave the
// node set.
bool xpathFilter(const DocumentScope& scope, xmlNode* transform, ReferenceData& data) {
    xmlNode* xpath = childElement(transform, kNsDs, "XPath");
    if (!xpath || data.doc != scope.doc || !keepsOutSignatures(xpath)) return false;
    if (!scope.budget->spend(scope.signatures->size())) return false;
    data.excluded.insert(data.excluded.end(), scope.signatures->begin(), scope.signatures->end());
    return true;
}

// Canonical XML of octets parses them first (XMLDSig §4.4.3.3).
bool canonicalTransform(ReferenceData& data, bool withComments) {
    if (!asNodeSet(data)) return false;
    data.canonical = true;
    data.withComments = withComments && !data.withoutComments;
    return true;
}

// Runs the transforms of a reference (referenceSupported accepted them),
// XMLDSig §6.6.
bool transform(const DocumentScope& scope, xmlNode* reference, xmlNode* signature, ReferenceData& data) {
    xmlNode* transforms = childElement(reference, kNsDs, "Transforms");
    for (xmlNode* t = transforms ? transforms->children : nullptr; t; t = t->next) {
        if (t->type != XML_ELEMENT_NODE) continue;
        if (!isElement(t, kNsDs, "Transform")) return false;
        const std::string algorithm = attribute(t, "Algorithm");
        // After a Canonical XML transform the data are octets: the node-set
        // transforms do not take them.
        if (algorithm == xmldsig::kC14N || algorithm == xmldsig::kC14NWithComments) {
            if (!canonicalTransform(data, algorithm == xmldsig::kC14NWithComments)) return false;
        } else if (algorithm == xmldsig::kXPathFilter2) {
            if (data.canonical || !asNodeSet(data) || !subtractFilter(scope, t, data)) return false;
        } else if (algorithm == xmldsig::kXPath) {
            if (data.canonical || !asNodeSet(data) || !xpathFilter(scope, t, data)) return false;
        } else if (algorithm == xmldsig::kEnvelopedSignature) {
            if (data.isBytes || data.canonical || data.doc != signature->doc) return false;
            data.excluded.push_back(signature);
        } else {
            return false;
        }
    }
    // XMLDSig §4.3.3.2: a node set left at the end is canonicalised without
    // comments.
    return true;
}

// The digest of what the reference selected, under its DigestMethod. A
// node set of the document itself is selected through its marks first:
// that walk is what the reference spends of the budget, and what Canonical
// XML asks about; then libxml2's canonicalisation is paid for.
bool referenceDigest(const DocumentScope& scope, const ReferenceData& data, bool sha256, CanonicalDigests& digests,
                     ZelByteArray& out) {
    ZelDigest digest(sha256);
    const bool ownNodeSet = !data.isBytes && data.doc == scope.doc;
    const CanonicalDigests::Key key = ownNodeSet ? CanonicalDigests::keyOf(data, sha256) : CanonicalDigests::Key{};
    if (ownNodeSet) {
        if (const ZelByteArray* known = digests.find(key)) {
            out = *known;
            return scope.budget->spend(1);
        }
    }
    bool done = true;
    if (data.isBytes) {
        digest.update(reinterpret_cast<const u8*>(data.bytes.data()), static_cast<u32>(data.bytes.size()));
    } else {
        const bool withComments = data.canonical && data.withComments;
        XmlSink sink = [&digest](const u8* p, size_t n) { digest.update(p, static_cast<u32>(n)); };
        if (!ownNodeSet) {
            done = canonicalize(data.doc, data.top, data.excluded, withComments, sink, scope.budget);
        } else if (!scope.nodes->select(XmlNodeSet{data.top, data.excluded}, *scope.budget)) {
            done = false;
        } else if (data.excluded.empty() &&
                   (!data.top || 2 * scope.nodes->selectionSize() < scope.nodes->nodeCount())) {
            // The whole document, or a small subtree of it (copied on its
            // own), is canonicalised without asking node by node; a large
            // subtree is taken in place rather than copied.
            done = canonicalize(data.doc, data.top, data.excluded, withComments, sink, scope.budget);
        } else {
            done = canonicalize(data.doc, scope.nodes->selection(), withComments, sink, scope.budget);
        }
    }
    if (!done) return false;
    digest.finish(out);
    if (ownNodeSet) digests.add(key, out);
    return true;
}

// The digest of what the reference selected equals its ds:DigestValue; why
// says how not. Data that Canonical XML refuses (an entity reference left
// unexpanded, a namespace name that is not absolute) is named in an error
// line.
bool referenceDigestMatches(const DocumentScope& scope, xmlNode* reference, const ReferenceData& data,
                            CanonicalDigests& digests, XAdESSignatureInfo& info, const std::string& where,
                            std::string& why) {
    bool sha256 = false;
    ZelByteArray expected, actual;
    xmlNode* value = childElement(reference, kNsDs, "DigestValue");
    if (!referenceDigestMethod(reference, sha256) || !value || !decodeBase64Text(textContent(value), expected)) {
        why = "its ds:DigestValue is not base64 text";
        return false;
    }
    if (!referenceDigest(scope, data, sha256, digests, actual)) {
        if (!scope.budget->spent())
            refuse(info, "validate", where, "the referenced data cannot be put in canonical form (Canonical XML 1.0)");
        return false;
    }
    if (actual.getLength() != expected.getLength() ||
        std::memcmp(actual.getData(), expected.getData(), actual.getLength()) != 0) {
        why = "digest does not match";
        return false;
    }
    return true;
}

// A reference in words: "reference 2 (#invoice)".
std::string referenceLabel(const xmlNode* reference, int number) {
    const std::string uri = attribute(reference, "URI");
    return "reference " + std::to_string(number) + " (" +
           (!hasAttribute(reference, "URI") ? std::string("no URI") : uri.empty() ? "URI \"\"" : quoted(uri)) + ")";
}

// XMLDSig §3.2.1: the reference selects data, its transforms apply to them
// and the digest of the result is its ds:DigestValue; else why says which
// step failed.
bool referenceValid(const DocumentScope& scope, xmlNode* reference, xmlNode* signature, ReferenceData& data,
                    CanonicalDigests& digests, XAdESSignatureInfo& info, const std::string& where, std::string& why) {
    if (!dereference(scope, reference, data)) {
        why = data.unresolved.empty() ? "it selects nothing" : data.unresolved;
        return false;
    }
    if (!transform(scope, reference, signature, data)) {
        why = "its transforms do not apply to the data it selects";
        return false;
    }
    return referenceDigestMatches(scope, reference, data, digests, info, where, why);
}

}  // namespace xades
