// libxml2 documents for the XML signature code: ownership, the one way an
// outside document is parsed, Canonical XML of a subtree in the context of
// its document, and the element walks the signature code navigates by.
#pragma once

#include <libxml/tree.h>
#include <libxml/xpath.h>

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "foundation/ZelByteArray.h"

struct XmlDocFree {
    void operator()(xmlDoc* doc) const { xmlFreeDoc(doc); }
};
using XmlDocPtr = std::unique_ptr<xmlDoc, XmlDocFree>;

struct XPathContextFree {
    void operator()(xmlXPathContext* c) const { xmlXPathFreeContext(c); }
};
using XPathContextPtr = std::unique_ptr<xmlXPathContext, XPathContextFree>;

struct XPathObjectFree {
    void operator()(xmlXPathObject* o) const { xmlXPathFreeObject(o); }
};
using XPathObjectPtr = std::unique_ptr<xmlXPathObject, XPathObjectFree>;

// Namespaces of XML Signature and XAdES.
extern const char* const kNsDs;     // W3C XML-Signature Syntax and Processing
extern const char* const kNsXades;  // ETSI TS 101 903 v1.3.2

// Parses a document from memory. Outside input never reaches the network or
// the file system through it: no network (XML_PARSE_NONET), no entity
// substitution, no external DTD, no XInclude, and libxml2's default size
// limits (no XML_PARSE_HUGE), so an XXE document is read without its entity
// and a billion-laughs document is not expanded. Blank text nodes are kept:
// they are part of what a signature covers. Parse errors are not printed.
// Null when the bytes are not well-formed XML.
XmlDocPtr parseXml(const u8* data, size_t length);

// Canonical XML 1.0 (W3C, 15 March 2001) of the subtree of top (the whole
// document when top is null) in the context of its document: the namespace
// declarations in scope from top's ancestors are rendered on it, as XMLDSig
// §4.3.3.2 asks of a same-document reference. Subtrees whose root is in
// excluded are left out. The canonical text is handed to sink piece by
// piece as it is made. False when libxml2 refuses the node set (an entity
// reference left unexpanded, for one).
using XmlSink = std::function<void(const u8*, size_t)>;
bool canonicalize(xmlDoc* doc, xmlNode* top, const std::vector<xmlNode*>& excluded, bool withComments,
                  const XmlSink& sink);
// The same, collected into out.
bool canonicalize(xmlDoc* doc, xmlNode* top, const std::vector<xmlNode*>& excluded, bool withComments,
                  std::string& out);

// A node set given by membership: contains() is asked about elements and
// their other children; an attribute or namespace node is in the set when
// its element is.
class XmlNodeTest {
public:
    virtual ~XmlNodeTest() = default;
    virtual bool contains(const xmlNode* node) const = 0;
};
// Canonical XML 1.0 of the nodes of doc that the test holds.
bool canonicalize(xmlDoc* doc, const XmlNodeTest& nodes, bool withComments, const XmlSink& sink);

// The work one verification may do, counted in node visits (a node
// canonicalised, walked or visited by an XPath evaluation): a constant
// multiple of its document, shared by every reference and transform, so
// that no signed transform or repeated reference makes the work grow faster
// than the input. Once spent (nothing left), every further spend fails.
class XmlWorkBudget {
public:
    explicit XmlWorkBudget(unsigned long long visits) : m_left(visits) {}
    bool spend(unsigned long long visits) {
        if (visits >= m_left) {
            m_left = 0;
            m_spent = true;
        } else {
            m_left -= visits;
        }
        return !m_spent;
    }
    bool spent() const { return m_spent; }
    unsigned long long left() const { return m_left; }

private:
    unsigned long long m_left;
    bool m_spent = false;
};

// XML-Signature XPath Filter 2.0 §3 with Filter="subtract": appends to
// excluded the nodes that the expression of the dsig-xpath:XPath element
// selects in doc; their subtrees leave the node set. The expression sees the
// namespaces in scope on the XPath element, with "ds" bound to the XML
// Signature namespace. Only an expression of bounded cost is evaluated,
// within libxml2's operation limit; one outside those bounds, or stopped at
// the limit, is refused with a warning line. The signer and the verifier
// select the node set of a reference through this one function. With a
// budget, the evaluation may use no more operations than it has left, and
// what it used (and each node it selected) is spent. False when the filter
// is not "subtract", the expression is refused or gives no node set, or the
// budget ran out.
bool subtractXPathFilter(xmlDoc* doc, xmlNode* xpath, std::vector<xmlNode*>& excluded,
                         XmlWorkBudget* budget = nullptr);

// Serialises the document as it is, without formatting (no white space is
// added), appending to out.
void serializeXml(xmlDoc* doc, ZelByteArray& out);

// The element's local name and namespace are these.
bool isElement(const xmlNode* node, const char* ns, const char* name);
// The first child element with this namespace and local name; null if none.
xmlNode* childElement(const xmlNode* parent, const char* ns, const char* name);
// Calls visit for root and every element below it, in document order. The
// walk is iterative: a deeply nested document cannot exhaust the stack.
void forEachElement(xmlNode* root, const std::function<void(xmlNode*)>& visit);
// Every element with this namespace and local name, in document order.
std::vector<xmlNode*> findElements(xmlNode* root, const char* ns, const char* name);
// An attribute without namespace is present on the element.
bool hasAttribute(const xmlNode* node, const char* name);
// The value of an attribute without namespace; "" when absent.
std::string attribute(const xmlNode* node, const char* name);
// The text content of the element (all descendant text).
std::string textContent(const xmlNode* node);
