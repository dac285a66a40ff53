#include "service/formats/XmlTree.h"

#include <libxml/c14n.h>
#include <libxml/parser.h>
#include <libxml/xmlversion.h>
#include <libxml/xpathInternals.h>

#include <algorithm>
#include <cstring>
#include <unordered_set>

#include "foundation/ZelLogger.h"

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

// An XPath filter is evaluated only in a form whose cost stays near one pass
// over the document (XML Signature Best Practices §2.1: a signed transform
// is still the signer's choice, and anyone can sign). libxml2 counts the
// nodes an evaluation visits against its operation limit, but not the work
// of merging node sets: a union, or a step taken from many context nodes on
// any axis but child, attribute, namespace and self, compares each node
// found with every node found before. So the expression is short, has no
// union, no parent, ancestor, sibling, following or preceding axis, at most
// one descending step and that one first (from the root, a single context
// node), and no path inside a predicate that starts at the root or descends
// ("//*[count(//*) > 1]" walks the document once per node).
const size_t kMaxXPathLength = 1024;

bool boundedXPathForm(const std::string& expression) {
    if (expression.size() > kMaxXPathLength) return false;
    // The expression without its string literals and blanks: every axis then
    // reads "name::", and no name or literal is taken for an operator.
    std::string code;
    for (size_t i = 0; i < expression.size(); ++i) {
        const char c = expression[i];
        if (c == '\'' || c == '"') {
            size_t end = expression.find(c, i + 1);
            if (end == std::string::npos) return false;
            code += "''";
            i = end;
        } else if (c != ' ' && c != '\t' && c != '\r' && c != '\n') {
            code += c;
        }
    }
    for (const char* refused : {"|", "..", "parent::", "ancestor::", "ancestor-or-self::", "following::",
                                "following-sibling::", "preceding::", "preceding-sibling::"})
        if (code.find(refused) != std::string::npos) return false;
    if (code.empty()) return false;
    int descending = 0, depth = 0;
    for (size_t i = 0; i < code.size(); ++i) {
        if (code[i] == '[') ++depth;
        if (code[i] == ']' && --depth < 0) return false;
        const bool slashes = code.compare(i, 2, "//") == 0;
        const bool axis = code.compare(i, 12, "descendant::") == 0 || code.compare(i, 20, "descendant-or-self::") == 0;
        if (depth > 0 && (code[i] == '/' || axis)) return false;
        if (!slashes && !axis) continue;
        // The one descending step opens the path: "//", "/descendant::" or
        // "descendant::" at its start.
        const bool first = i == 0 || (i == 1 && axis && code[0] == '/');
        if (++descending > 1 || !first) return false;
        if (slashes) ++i;
    }
    return depth == 0;
}

// Nodes of a document (elements, attributes, namespace declarations and
// other children): what an XPath evaluation's operation budget scales with.
unsigned long nodeCount(xmlDoc* doc) {
    unsigned long count = 1;
    forEachElement(xmlDocGetRootElement(doc), [&count](xmlNode* n) {
        ++count;
        for (xmlAttr* a = n->properties; a; a = a->next) ++count;
        for (xmlNs* ns = n->nsDef; ns; ns = ns->next) ++count;
        for (xmlNode* c = n->children; c; c = c->next)
            if (c->type != XML_ELEMENT_NODE) ++count;
    });
    return count;
}

// libxml2's operation budget for one filter expression: room for a few
// passes over the document (a pass costs about one operation per node, a
// simple predicate a few more), so that an expression of the bounded forms
// above stops early whatever it repeats.
unsigned long xpathOperationLimit(xmlDoc* doc) { return 1000000UL + 16UL * nodeCount(doc); }

// XPath errors are the reference's failure, not a message on the host's
// standard error.
void ignoreXPathError(void*, xmlErrorPtr) {}

}  // namespace

XmlDocPtr parseXml(const u8* data, size_t length) {
    const int options = XML_PARSE_NONET | XML_PARSE_NOERROR | XML_PARSE_NOWARNING;
    // Read through callbacks, as from a file: libxml2 2.9 parses one large
    // memory buffer (xmlReadMemory) far more slowly, moving what remains of
    // it each time it has consumed a part (a 1 MB document took 20 times as
    // long).
    MemoryInput input{data, length};
    return XmlDocPtr(xmlReadIO(readMemory, closeMemory, &input, nullptr, nullptr, options));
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
// Canonical XML 1.0 of doc, of the nodes the test holds (the whole document
// without a test).
bool canonicalizeNodes(xmlDoc* doc, const XmlNodeTest* nodes, bool withComments, const XmlSink& sink) {
    xmlOutputBufferPtr buffer = xmlOutputBufferCreateIO(writeSink, closeSink, const_cast<XmlSink*>(&sink), nullptr);
    if (!buffer) throw ZEL_ERROR_OUT_OF_MEMORY;
    int rc = xmlC14NExecute(doc, nodes ? inNodeSet : nullptr, const_cast<XmlNodeTest*>(nodes), XML_C14N_1_0, nullptr,
                            withComments ? 1 : 0, buffer);
    // xmlC14NExecute has flushed the buffer; closing releases it.
    bool ok = rc >= 0 && buffer->error == 0;
    return xmlOutputBufferClose(buffer) >= 0 && ok;
}
}  // namespace

bool canonicalize(xmlDoc* doc, xmlNode* top, const std::vector<xmlNode*>& excluded, bool withComments,
                  const XmlSink& sink) {
    if (top && excluded.empty()) {
        XmlDocPtr copy = standalone(doc, top);
        return canonicalizeNodes(copy.get(), nullptr, withComments, sink);
    }
    if (!top && excluded.empty()) return canonicalizeNodes(doc, nullptr, withComments, sink);
    Subset subset(top, excluded);
    return canonicalizeNodes(doc, &subset, withComments, sink);
}

bool canonicalize(xmlDoc* doc, const XmlNodeTest& nodes, bool withComments, const XmlSink& sink) {
    return canonicalizeNodes(doc, &nodes, withComments, sink);
}

bool canonicalize(xmlDoc* doc, xmlNode* top, const std::vector<xmlNode*>& excluded, bool withComments,
                  std::string& out) {
    out.clear();
    return canonicalize(doc, top, excluded, withComments,
                        [&out](const u8* data, size_t n) { out.append(reinterpret_cast<const char*>(data), n); });
}

bool subtractXPathFilter(xmlDoc* doc, xmlNode* xpath, std::vector<xmlNode*>& excluded, XmlWorkBudget* budget) {
    if (attribute(xpath, "Filter") != "subtract") return false;
    std::string expression = textContent(xpath);
    if (!boundedXPathForm(expression)) {
        g_logger.warning(0, "subtractFilter", "XPath filter expression outside the evaluated forms: refused");
        return false;
    }
    XPathContextPtr context(xmlXPathNewContext(doc));
    if (!context) throw ZEL_ERROR_OUT_OF_MEMORY;
    context->opLimit = xpathOperationLimit(doc);
    // libxml2 reads a limit of 0 as none.
    if (budget && budget->spent()) return false;
    if (budget) context->opLimit = std::min<unsigned long long>(context->opLimit, budget->left());
    context->error = ignoreXPathError;
    xmlNs** inScope = xmlGetNsList(xpath->doc, xpath);
    for (xmlNs** ns = inScope; ns && *ns; ++ns)
        if ((*ns)->prefix) xmlXPathRegisterNs(context.get(), (*ns)->prefix, (*ns)->href);
    xmlFree(inScope);
    xmlXPathRegisterNs(context.get(), X("ds"), X(kNsDs));
    XPathObjectPtr result(xmlXPathEvalExpression(X(expression.c_str()), context.get()));
    if (!result && context->opCount >= context->opLimit)
        g_logger.warning(0, "subtractFilter", "XPath filter evaluation stopped at its operation limit");
    if (budget && !budget->spend(context->opCount)) return false;
    if (!result || result->type != XPATH_NODESET) return false;
    xmlNodeSet* nodes = result->nodesetval;
    if (budget && nodes && !budget->spend(static_cast<unsigned long long>(nodes->nodeNr))) return false;
    for (int i = 0; nodes && i < nodes->nodeNr; ++i) {
        xmlNode* n = nodes->nodeTab[i];
        if (n->type != XML_NAMESPACE_DECL && n->type != XML_ATTRIBUTE_NODE) excluded.push_back(n);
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
