#include "service/formats/XmlTree.h"

#include <libxml/c14n.h>
#include <libxml/parser.h>
#include <libxml/xmlversion.h>

#include <climits>

const char* const kNsDs = "http://www.w3.org/2000/09/xmldsig#";
const char* const kNsXades = "http://uri.etsi.org/01903/v1.3.2#";

namespace {

bool xmlLibraryReady = false;

const xmlChar* X(const char* s) { return reinterpret_cast<const xmlChar*>(s); }

struct Subset {
    xmlNode* top;
    const std::vector<xmlNode*>* excluded;
};

// Node-set membership for xmlC14NExecute. Namespace and attribute nodes are
// judged by their element (libxml2 passes it as parent; an xmlNs shares the
// type field's position with xmlNode, as libxml2's own C14N relies on).
int inSubset(void* data, xmlNodePtr node, xmlNodePtr parent) {
    const Subset* subset = static_cast<const Subset*>(data);
    const xmlNode* n = node;
    if (node->type == XML_NAMESPACE_DECL || node->type == XML_ATTRIBUTE_NODE) n = parent;
    bool inside = subset->top == nullptr;
    for (; n; n = n->parent) {
        for (const xmlNode* e : *subset->excluded)
            if (n == e) return 0;
        if (n == subset->top) inside = true;
    }
    return inside ? 1 : 0;
}

}  // namespace

void initXmlLibrary() {
    if (xmlLibraryReady) return;
    xmlInitParser();
    xmlCheckVersion(20708);
    xmlLibraryReady = true;
}

XmlDocPtr parseXml(const u8* data, size_t length) {
    initXmlLibrary();
    if (length > INT_MAX) return nullptr;
    const int options = XML_PARSE_NONET | XML_PARSE_NOERROR | XML_PARSE_NOWARNING;
    return XmlDocPtr(xmlReadMemory(reinterpret_cast<const char*>(data), static_cast<int>(length), nullptr, nullptr,
                                   options));
}

bool canonicalize(xmlDoc* doc, xmlNode* top, const std::vector<xmlNode*>& excluded, bool withComments,
                  std::string& out) {
    Subset subset{top, &excluded};
    xmlOutputBufferPtr buffer = xmlAllocOutputBuffer(nullptr);
    if (!buffer) throw ZEL_ERROR_OUT_OF_MEMORY;
    const bool whole = top == nullptr && excluded.empty();
    int rc = xmlC14NExecute(doc, whole ? nullptr : inSubset, whole ? nullptr : &subset, XML_C14N_1_0, nullptr,
                            withComments ? 1 : 0, buffer);
    bool ok = rc >= 0 && buffer->error == 0;
    if (ok) {
        const xmlChar* content = xmlOutputBufferGetContent(buffer);
        out.assign(reinterpret_cast<const char*>(content), xmlOutputBufferGetSize(buffer));
    }
    xmlOutputBufferClose(buffer);
    return ok;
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
