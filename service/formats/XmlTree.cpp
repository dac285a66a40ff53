#include "service/formats/XmlTree.h"

#include <libxml/c14n.h>
#include <libxml/parser.h>
#include <libxml/xmlversion.h>

#include <algorithm>
#include <cstring>
#include <unordered_map>
#include <unordered_set>

#include "foundation/ZelLogger.h"
#include "pki/XmlMessages.h"
#include "service/formats/XmlSigIds.h"

const char* const kNsDs = "http://www.w3.org/2000/09/xmldsig#";
const char* const kNsXades = "http://uri.etsi.org/01903/v1.3.2#";

namespace {

const xmlChar* X(const char* s) { return reinterpret_cast<const xmlChar*>(s); }

// A subtree less excluded subtrees, judged by walking up from the node: the
// parser bounds the depth, and the excluded roots are looked up in a hash
// set once they are more than a few (a filter may subtract every one of a
// hundred thousand elements).
class Subset : public XmlNodeTest {
public:
    Subset(xmlNode* top, const std::vector<xmlNode*>& excluded) : m_top(top), m_excluded(excluded) {
        if (excluded.size() > kScanned) m_set.insert(excluded.begin(), excluded.end());
    }
    bool contains(const xmlNode* n) const override {
        bool inside = m_top == nullptr;
        for (; n; n = n->parent) {
            if (isExcluded(n)) return false;
            if (n == m_top) inside = true;
        }
        return inside;
    }

private:
    static const size_t kScanned = 8;
    bool isExcluded(const xmlNode* n) const {
        if (m_excluded.size() > kScanned) return m_set.count(n) != 0;
        for (const xmlNode* e : m_excluded)
            if (n == e) return true;
        return false;
    }
    xmlNode* m_top;
    const std::vector<xmlNode*>& m_excluded;
    std::unordered_set<const xmlNode*> m_set;
};

// Node-set membership for xmlC14NExecute. Namespace and attribute nodes are
// judged by their element (libxml2 passes it as parent; an xmlNs shares the
// type field's position with xmlNode, as libxml2's own C14N relies on).
int inNodeSet(void* data, xmlNodePtr node, xmlNodePtr parent) {
    const xmlNode* n = node;
    if (node->type == XML_NAMESPACE_DECL || node->type == XML_ATTRIBUTE_NODE) n = parent;
    return static_cast<const XmlNodeTest*>(data)->contains(n) ? 1 : 0;
}

struct MemoryInput {
    const u8* next;
    size_t left;
};

int readMemory(void* context, char* buffer, int length) {
    MemoryInput* input = static_cast<MemoryInput*>(context);
    size_t n = length < 0 ? 0 : std::min(input->left, static_cast<size_t>(length));
    std::memcpy(buffer, input->next, n);
    input->next += n;
    input->left -= n;
    return static_cast<int>(n);
}

int closeMemory(void*) { return 0; }

int writeSink(void* context, const char* data, int length) {
    if (length > 0) (*static_cast<const XmlSink*>(context))(reinterpret_cast<const u8*>(data), static_cast<size_t>(length));
    return length;
}

int closeSink(void*) { return 0; }

}  // namespace

XmlDocPtr parseXml(const u8* data, size_t length, std::string* refusal) {
    const int options = XML_PARSE_NONET | XML_PARSE_NOERROR | XML_PARSE_NOWARNING;
    // Read through callbacks, as from a file: libxml2 2.9 parses one large
    // memory buffer (xmlReadMemory) far more slowly, moving what remains of
    // it each time it has consumed a part (a 1 MB document took 20 times as
    // long).
    MemoryInput input{data, length};
    XmlMessageScope messages;
    XmlDocPtr doc(xmlReadIO(readMemory, closeMemory, &input, nullptr, nullptr, options));
    // libxml2 stops at a text node over its limit (XML_MAX_TEXT_LENGTH,
    // 10,000,000 bytes, without XML_PARSE_HUGE) as if memory ran out.
    const bool beyondLimits = messages.firstError().find("huge text node") != std::string::npos;
    if (doc && !beyondLimits) return doc;
    // libxml2 refuses elements nested deeper than xmlParserMaxDepth (256
    // without XML_PARSE_HUGE, which stays off: the bound keeps the parser's
    // recursion and the verifier's walks small).
    const bool tooDeep = messages.firstError().find("Excessive depth") != std::string::npos;
    if (refusal)
        *refusal = beyondLimits ? "beyond the XML parser's limits (a text node over 10,000,000 bytes)"
                   : tooDeep    ? "not a well-formed XML document (nested deeper than 256 levels, the parser's bound)"
                                : "not a well-formed XML document";
    return XmlDocPtr();
}

// A document holding a copy of the element, with what Canonical XML 1.0
// takes into an apex element from its ancestors: every namespace in scope
// (§2.3) and the xml:* attributes it does not carry itself (§2.4). Its
// canonical form is that of the element in place, made without walking the
// whole of a large document.
XmlDocPtr standalone(xmlDoc* doc, xmlNode* top) {
    XmlDocPtr copy(xmlNewDoc(reinterpret_cast<const xmlChar*>("1.0")));
    if (!copy) throw ZEL_ERROR_OUT_OF_MEMORY;
    xmlNode* apex = xmlDocCopyNode(top, copy.get(), 1);
    if (!apex) throw ZEL_ERROR_OUT_OF_MEMORY;
    xmlDocSetRootElement(copy.get(), apex);
    xmlNs** inScope = xmlGetNsList(doc, top);
    for (xmlNs** ns = inScope; ns && *ns; ++ns) xmlNewNs(apex, (*ns)->href, (*ns)->prefix);
    xmlFree(inScope);
    for (xmlNode* a = top->parent; a && a->type == XML_ELEMENT_NODE; a = a->parent) {
        for (xmlAttr* attr = a->properties; attr; attr = attr->next) {
            if (!attr->ns || !xmlStrEqual(attr->ns->href, XML_XML_NAMESPACE)) continue;
            if (xmlHasNsProp(apex, attr->name, XML_XML_NAMESPACE)) continue;
            xmlChar* value = xmlNodeListGetString(doc, attr->children, 1);
            xmlSetNsProp(apex, xmlSearchNsByHref(copy.get(), apex, XML_XML_NAMESPACE), attr->name, value);
            xmlFree(value);
        }
    }
    return copy;
}

namespace {

// What libxml2's Canonical XML 1.0 costs, in node visits of the work budget
// (measured: an element of an ordinary document takes about as long as a
// hundred steps of the namespace work below). For every element it walks,
// visible or not, it goes through every namespace declaration of the
// element and its ancestors, looks up the nearest declaration of each
// prefix from the element (xmlSearchNs: up through the ancestors and their
// declarations) and, for a visible one, among those its ancestors
// rendered: declarations + prefixes x (prefixes + depth) steps, which two
// thousand prefixes declared on a root make millions per element. Octets
// written cost a visit per kOutputOctetsPerVisit.
const unsigned long long kNamespaceStepsPerVisit = 100;
const unsigned long long kOutputOctetsPerVisit = 64;

// The namespace declarations in scope along a walk, kept as it enters and
// leaves elements.
class NamespacesInScope {
public:
    void enter(const xmlNode* element, int sign = 1) {
        for (const xmlNs* ns = element->nsDef; ns; ns = ns->next) {
            const std::string prefix = ns->prefix ? reinterpret_cast<const char*>(ns->prefix) : "";
            int& count = m_counts[prefix];
            if (sign > 0 && count++ == 0) ++m_prefixes;
            if (sign < 0 && --count == 0) --m_prefixes;
            m_declarations += sign;
        }
    }
    void leave(const xmlNode* element) { enter(element, -1); }
    unsigned long long steps(unsigned long long depth) const {
        return static_cast<unsigned long long>(m_declarations) + m_prefixes * (m_prefixes + depth);
    }

private:
    std::unordered_map<std::string, int> m_counts;
    unsigned long long m_prefixes = 0;
    long long m_declarations = 0;
};

// The cost of a walk over the subtree of top, whose namespaces in scope are
// those declared on it and its ancestors (a whole document: its root).
unsigned long long walkCost(xmlNode* top) {
    NamespacesInScope scope;
    for (xmlNode* a = top->parent; a && a->type == XML_ELEMENT_NODE; a = a->parent) scope.enter(a);
    unsigned long long visits = 0, steps = 0, depth = 0;
    auto enter = [&](xmlNode* n) {
        ++visits;
        if (n->type != XML_ELEMENT_NODE) return;
        ++depth;
        scope.enter(n);
        for (xmlAttr* a = n->properties; a; a = a->next) ++visits;
        steps += scope.steps(depth);
    };
    auto leave = [&](xmlNode* n) {
        if (n->type != XML_ELEMENT_NODE) return;
        --depth;
        scope.leave(n);
    };
    xmlNode* n = top;
    enter(n);
    for (;;) {
        if (n->type == XML_ELEMENT_NODE && n->children) {
            n = n->children;
            enter(n);
            continue;
        }
        for (;;) {
            leave(n);
            if (n == top) return visits + steps / kNamespaceStepsPerVisit;
            if (n->next) {
                n = n->next;
                enter(n);
                break;
            }
            n = n->parent;
        }
    }
}

// The canonical octets go to the sink and are paid for as they come; once
// the budget is spent the writer fails, and libxml2 writes nothing more.
struct CanonicalOutput {
    const XmlSink& sink;
    XmlWorkBudget* budget;
    unsigned long long unpaid = 0;
};

int writeCanonical(void* context, const char* data, int length) {
    CanonicalOutput* out = static_cast<CanonicalOutput*>(context);
    if (length <= 0) return length;
    if (out->budget) {
        out->unpaid += static_cast<unsigned long long>(length);
        if (!out->budget->spend(out->unpaid / kOutputOctetsPerVisit)) return -1;
        out->unpaid %= kOutputOctetsPerVisit;
    }
    out->sink(reinterpret_cast<const u8*>(data), static_cast<size_t>(length));
    return length;
}

// Canonical XML 1.0 of doc, of the nodes the test holds (the whole document
// without a test), once the budget has paid for libxml2's walk over it
// (walkPaid: the caller paid it).
bool canonicalizeNodes(xmlDoc* doc, const XmlNodeTest* nodes, bool withComments, const XmlSink& sink,
                       XmlWorkBudget* budget, bool walkPaid = false) {
    xmlNode* root = xmlDocGetRootElement(doc);
    if (budget && !walkPaid && !budget->spend(root ? walkCost(root) : 1)) return false;
    CanonicalOutput output{sink, budget};
    xmlOutputBufferPtr buffer = xmlOutputBufferCreateIO(writeCanonical, closeSink, &output, nullptr);
    if (!buffer) throw ZEL_ERROR_OUT_OF_MEMORY;
    int rc = xmlC14NExecute(doc, nodes ? inNodeSet : nullptr, const_cast<XmlNodeTest*>(nodes), XML_C14N_1_0, nullptr,
                            withComments ? 1 : 0, buffer);
    // xmlC14NExecute has flushed the buffer; closing releases it.
    bool ok = rc >= 0 && buffer->error == 0;
    return xmlOutputBufferClose(buffer) >= 0 && ok && !(budget && budget->spent());
}
}  // namespace

bool canonicalize(xmlDoc* doc, xmlNode* top, const std::vector<xmlNode*>& excluded, bool withComments,
                  const XmlSink& sink, XmlWorkBudget* budget) {
    if (top && excluded.empty()) {
        // Making the copy (every namespace in scope declared on its root)
        // costs about what canonicalising it does: both are paid first.
        if (budget && !budget->spend(walkCost(top))) return false;
        XmlDocPtr copy = standalone(doc, top);
        return canonicalizeNodes(copy.get(), nullptr, withComments, sink, budget, true);
    }
    if (!top && excluded.empty()) return canonicalizeNodes(doc, nullptr, withComments, sink, budget);
    Subset subset(top, excluded);
    return canonicalizeNodes(doc, &subset, withComments, sink, budget);
}

bool canonicalize(xmlDoc* doc, const XmlNodeTest& nodes, bool withComments, const XmlSink& sink,
                  XmlWorkBudget* budget) {
    return canonicalizeNodes(doc, &nodes, withComments, sink, budget);
}

bool canonicalize(xmlDoc* doc, xmlNode* top, const std::vector<xmlNode*>& excluded, bool withComments,
                  std::string& out, XmlWorkBudget* budget) {
    out.clear();
    return canonicalize(
        doc, top, excluded, withComments,
        [&out](const u8* data, size_t n) { out.append(reinterpret_cast<const char*>(data), n); }, budget);
}

std::string expressionText(const xmlNode* element) {
    std::string text = textContent(element);
    const size_t from = text.find_first_not_of(" \t\r\n");
    if (from == std::string::npos) return std::string();
    return text.substr(from, text.find_last_not_of(" \t\r\n") - from + 1);
}

namespace {

// XPath 1.0 §2.3: a prefix of an expression resolves through the namespace
// declarations in scope where the expression stands. False when none
// declares it.
bool prefixNamespace(const xmlNode* element, const std::string& prefix, std::string& href) {
    for (const xmlNode* e = element; e && e->type == XML_ELEMENT_NODE; e = e->parent)
        for (const xmlNs* d = e->nsDef; d; d = d->next)
            if (d->prefix && prefix == reinterpret_cast<const char*>(d->prefix)) {
                href = d->href ? reinterpret_cast<const char*>(d->href) : "";
                return true;
            }
    return false;
}

// The prefix p of an expression of the form head + "p" + tail; false for
// an expression of another form.
bool formPrefix(const std::string& expression, const std::string& head, const std::string& tail,
                std::string& prefix) {
    if (expression.size() <= head.size() + tail.size() || expression.compare(0, head.size(), head) != 0 ||
        expression.compare(expression.size() - tail.size(), tail.size(), tail) != 0)
        return false;
    prefix = expression.substr(head.size(), expression.size() - head.size() - tail.size());
    return true;
}

// The prefix of the signature elements an XPath or XPath Filter 2.0
// expression of a supported form names; false for any other expression.
bool signaturePrefix(const xmlNode* xpath, std::string& prefix) {
    const std::string expression = expressionText(xpath);
    if (isElement(xpath, kNsDs, "XPath")) return formPrefix(expression, "not(ancestor-or-self::", ":Signature)", prefix);
    if (attribute(xpath, "Filter") != "subtract") return false;
    for (const char* head : {"/descendant::", "//", "/descendant-or-self::"})
        if (formPrefix(expression, head, ":Signature", prefix)) return true;
    return false;
}

bool namesSignatures(const xmlNode* xpath) {
    std::string prefix, href;
    return signaturePrefix(xpath, prefix) && prefixNamespace(xpath, prefix, href) && href == kNsDs;
}

}  // namespace

std::string signaturePrefixBinding(const xmlNode* xpath) {
    std::string prefix, href;
    if (!signaturePrefix(xpath, prefix)) return std::string();
    if (!prefixNamespace(xpath, prefix, href)) return "its prefix \"" + prefix + "\" is not declared where it stands";
    if (href == kNsDs) return std::string();
    return "its prefix \"" + prefix + "\" is bound to \"" + (href.size() > 200 ? href.substr(0, 200) + "..." : href) +
           "\", not to the XML Signature namespace";
}

bool subtractsSignatures(const xmlNode* xpath) { return isElement(xpath, xmldsig::kXPathFilter2, "XPath") && namesSignatures(xpath); }

bool keepsOutSignatures(const xmlNode* xpath) { return isElement(xpath, kNsDs, "XPath") && namesSignatures(xpath); }

bool subtractXPathFilter(xmlDoc* doc, xmlNode* xpath, std::vector<xmlNode*>& excluded,
                         const std::vector<xmlNode*>* signatures) {
    if (!subtractsSignatures(xpath)) return false;
    if (signatures) {
        excluded.insert(excluded.end(), signatures->begin(), signatures->end());
    } else {
        const std::vector<xmlNode*> found = findElements(xmlDocGetRootElement(doc), kNsDs, "Signature");
        excluded.insert(excluded.end(), found.begin(), found.end());
    }
    return true;
}

void serializeXml(xmlDoc* doc, ZelByteArray& out) {
    XmlSink sink = [&out](const u8* data, size_t n) { out.append(data, static_cast<u32>(n)); };
    // A document read in another encoding is written in it again, as its
    // declaration says.
    const char* encoding = reinterpret_cast<const char*>(doc->encoding);
    xmlCharEncodingHandlerPtr encoder = nullptr;
    if (encoding && xmlStrcasecmp(doc->encoding, reinterpret_cast<const xmlChar*>("UTF-8")) != 0) {
        encoder = xmlFindCharEncodingHandler(encoding);
        if (!encoder) throw ZEL_ERROR_INVALID;
    }
    xmlOutputBufferPtr buffer = xmlOutputBufferCreateIO(writeSink, closeSink, &sink, encoder);
    if (!buffer) throw ZEL_ERROR_OUT_OF_MEMORY;
    // As xmlDocDumpMemory writes it: the XML declaration, then the tree;
    // format 0 adds no white space.
    if (xmlSaveFormatFileTo(buffer, doc, encoding, 0) < 0) throw ZEL_ERROR_INVALID;
}

bool isElement(const xmlNode* node, const char* ns, const char* name) {
    return node && node->type == XML_ELEMENT_NODE && node->ns && node->ns->href &&
           xmlStrEqual(node->ns->href, X(ns)) && xmlStrEqual(node->name, X(name));
}

xmlNode* childElement(const xmlNode* parent, const char* ns, const char* name) {
    if (!parent) return nullptr;
    for (xmlNode* c = parent->children; c; c = c->next)
        if (isElement(c, ns, name)) return c;
    return nullptr;
}

void forEachElement(xmlNode* root, const std::function<void(xmlNode*)>& visit) {
    for (xmlNode* n = root; n;) {
        if (n->type == XML_ELEMENT_NODE) visit(n);
        if (n->type == XML_ELEMENT_NODE && n->children) {
            n = n->children;
            continue;
        }
        while (n && n != root && !n->next) n = n->parent;
        if (!n || n == root) break;
        n = n->next;
    }
}

std::vector<xmlNode*> findElements(xmlNode* root, const char* ns, const char* name) {
    std::vector<xmlNode*> found;
    forEachElement(root, [&](xmlNode* n) {
        if (isElement(n, ns, name)) found.push_back(n);
    });
    return found;
}

namespace {
// Attributes as the document holds them: libxml2's xmlGetProp family would
// also answer with defaults from a DTD, which are not in the tree that is
// canonicalised and signed.
const xmlAttr* findAttribute(const xmlNode* node, const char* name) {
    for (const xmlAttr* a = node->properties; a; a = a->next)
        if (!a->ns && xmlStrEqual(a->name, X(name))) return a;
    return nullptr;
}
}  // namespace

bool hasAttribute(const xmlNode* node, const char* name) { return findAttribute(node, name) != nullptr; }

std::string attribute(const xmlNode* node, const char* name) {
    const xmlAttr* a = findAttribute(node, name);
    if (!a) return std::string();
    xmlChar* value = xmlNodeListGetString(node->doc, a->children, 1);
    if (!value) return std::string();
    std::string s(reinterpret_cast<const char*>(value));
    xmlFree(value);
    return s;
}

std::string textContent(const xmlNode* node) {
    xmlChar* value = xmlNodeGetContent(node);
    if (!value) return std::string();
    std::string s(reinterpret_cast<const char*>(value));
    xmlFree(value);
    return s;
}
