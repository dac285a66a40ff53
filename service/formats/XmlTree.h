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
#include "service/workbudget.h"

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
// they are part of what a signature covers. libxml2's messages go to the
// log (pki/XmlMessages.h). Null when the bytes are not well-formed XML or go
// beyond the parser's limits; refusal (when given) then says which, in
// words.
XmlDocPtr parseXml(const u8* data, size_t length, std::string* refusal = nullptr);

// The work one verification may do, counted in node visits (a node
// canonicalised or walked): a constant multiple of its document, shared by
// every reference and transform (service/workbudget.h).
using XmlWorkBudget = WorkBudget;

// Canonical XML 1.0 (W3C, 15 March 2001) of the subtree of top (the whole
// document when top is null) in the context of its document: the namespace
// declarations in scope from top's ancestors are rendered on it, as XMLDSig
// §4.3.3.2 asks of a same-document reference. Subtrees whose root is in
// excluded are left out. The canonical text is handed to sink piece by
// piece as it is made. With a budget, what libxml2's walk costs (its
// namespace work per element grows with the square of the namespaces in
// scope) is paid before it starts, and the octets as they are written.
// False when libxml2 refuses the node set (an entity reference left
// unexpanded, for one) or the budget ran out.
using XmlSink = std::function<void(const u8*, size_t)>;
bool canonicalize(xmlDoc* doc, xmlNode* top, const std::vector<xmlNode*>& excluded, bool withComments,
                  const XmlSink& sink, XmlWorkBudget* budget = nullptr);
// The same, collected into out.
bool canonicalize(xmlDoc* doc, xmlNode* top, const std::vector<xmlNode*>& excluded, bool withComments,
                  std::string& out, XmlWorkBudget* budget = nullptr);

// A node set given by membership: contains() is asked about elements and
// their other children; an attribute or namespace node is in the set when
// its element is.
class XmlNodeTest {
public:
    virtual ~XmlNodeTest() = default;
    virtual bool contains(const xmlNode* node) const = 0;
};
// Canonical XML 1.0 of the nodes of doc that the test holds (libxml2 walks
// the whole document).
bool canonicalize(xmlDoc* doc, const XmlNodeTest& nodes, bool withComments, const XmlSink& sink,
                  XmlWorkBudget* budget = nullptr);

// XML-Signature XPath Filter 2.0 §3 with Filter="subtract", in the forms
// that subtract the document's signatures: "/descendant::ds:Signature",
// "//ds:Signature" or "/descendant-or-self::ds:Signature", with any prefix
// bound to the XML Signature namespace where the XPath element stands
// (XPath 1.0 §2.3: prefixes resolve through the declarations in scope). Appends every ds:Signature element of doc (signatures: that list,
// when the caller has it) to excluded; their subtrees leave the node set.
// Any other expression is refused (false), so that no signed expression is
// evaluated: a predicate over string values costs the document's text for
// every node it is asked of (XML Signature Best Practices §2.1). The signer
// and the verifier select the node set of a reference through this one
// function.
bool subtractXPathFilter(xmlDoc* doc, xmlNode* xpath, std::vector<xmlNode*>& excluded,
                         const std::vector<xmlNode*>* signatures = nullptr);
// The dsig-xpath:XPath element is a filter of those forms.
bool subtractsSignatures(const xmlNode* xpath);
// XMLDSig §6.6.3, XPath filtering, in the one form signers write it for an
// enveloped signature: the ds:XPath element reads
// "not(ancestor-or-self::ds:Signature)" (any prefix bound to the XML
// Signature namespace where the expression stands), which keeps every node
// outside the document's signatures. Evaluated node by node, XPath 1.0
// filtering costs the document's size for every node: no other expression
// is evaluated.
bool keepsOutSignatures(const xmlNode* xpath);
// Why an expression of those forms does not name the signatures: its prefix
// is not declared where it stands, or is bound to another namespace ("" when
// it names them, or is of another form).
std::string signaturePrefixBinding(const xmlNode* xpath);
// The prefix is declared, on the element or an ancestor, for the XML
// Signature namespace (the nearest declaration of it decides).
bool boundToSignatureNamespace(const xmlNode* element, const std::string& prefix);
// The text of an XPath expression element, less the blanks around it.
std::string expressionText(const xmlNode* element);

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
