// libxml2, loaded and initialised on the first XML document the library
// reads or writes (see foundation/ZelLazyLibrary.h): the only functions of
// it the library calls. Signing and verifying CMS envelopes and PDF
// documents need none.
#include <libxml/c14n.h>
#include <libxml/globals.h>
#include <libxml/parser.h>
#include <libxml/tree.h>
#include <libxml/xmlsave.h>
#include <libxml/xpath.h>
#include <libxml/xpathInternals.h>

#include "foundation/ZelLazyLibrary.h"

namespace {

const char* const kSoname = "libxml2.so.2";

// libxml2 asks a program that may use it from several threads to call
// xmlInitParser before anything else, as its global set-up is not safe to
// run in two threads at once; xmlCheckVersion warns when the library found
// is older than the one the headers describe.
void initLibxml2(void* handle) {
    reinterpret_cast<decltype(&xmlInitParser)>(ZelLazyLibrary::find(handle, kSoname, "xmlInitParser"))();
    reinterpret_cast<decltype(&xmlCheckVersion)>(ZelLazyLibrary::find(handle, kSoname, "xmlCheckVersion"))(
        LIBXML_VERSION);
}

ZelLazyLibrary g_xml(kSoname, initLibxml2);

// libxml2's deallocator is a variable (xmlFree), which may be replaced by
// xmlMemSetup; it is read on every call, as libxml2's own code does.
void freeThroughLibxml2(void* memory) {
    static xmlFreeFunc* const real = reinterpret_cast<xmlFreeFunc*>(g_xml.symbol("xmlFree"));
    (*real)(memory);
}

}  // namespace

extern "C" {
xmlFreeFunc xmlFree = freeThroughLibxml2;
}

ZEL_LAZY_FUNCTION(g_xml, xmlNodePtr, xmlAddChild, (xmlNodePtr parent, xmlNodePtr cur), (parent, cur))
ZEL_LAZY_FUNCTION(g_xml, int, xmlC14NExecute, (xmlDocPtr doc, xmlC14NIsVisibleCallback is_visible_callback, void* user_data, int mode, xmlChar** inclusive_ns_prefixes, int with_comments, xmlOutputBufferPtr buf), (doc, is_visible_callback, user_data, mode, inclusive_ns_prefixes, with_comments, buf))
ZEL_LAZY_FUNCTION(g_xml, xmlNodePtr, xmlDocCopyNode, (xmlNodePtr node, xmlDocPtr doc, int recursive), (node, doc, recursive))
ZEL_LAZY_FUNCTION(g_xml, void, xmlDocDumpFormatMemory, (xmlDocPtr cur, xmlChar** mem, int* size, int format), (cur, mem, size, format))
ZEL_LAZY_FUNCTION(g_xml, xmlNodePtr, xmlDocGetRootElement, (const xmlDoc* doc), (doc))
ZEL_LAZY_FUNCTION(g_xml, xmlNodePtr, xmlDocSetRootElement, (xmlDocPtr doc, xmlNodePtr root), (doc, root))
ZEL_LAZY_FUNCTION(g_xml, xmlCharEncodingHandlerPtr, xmlFindCharEncodingHandler, (const char* name), (name))
ZEL_LAZY_FUNCTION(g_xml, void, xmlFreeDoc, (xmlDocPtr cur), (cur))
ZEL_LAZY_FUNCTION(g_xml, void, xmlFreeNode, (xmlNodePtr cur), (cur))
ZEL_LAZY_FUNCTION(g_xml, xmlNsPtr*, xmlGetNsList, (const xmlDoc* doc, const xmlNode* node), (doc, node))
ZEL_LAZY_FUNCTION(g_xml, xmlAttrPtr, xmlHasNsProp, (const xmlNode* node, const xmlChar* name, const xmlChar* nameSpace), (node, name, nameSpace))
ZEL_LAZY_FUNCTION(g_xml, xmlNodePtr, xmlNewChild, (xmlNodePtr parent, xmlNsPtr ns, const xmlChar* name, const xmlChar* content), (parent, ns, name, content))
ZEL_LAZY_FUNCTION(g_xml, xmlDocPtr, xmlNewDoc, (const xmlChar* version), (version))
ZEL_LAZY_FUNCTION(g_xml, xmlNodePtr, xmlNewDocNode, (xmlDocPtr doc, xmlNsPtr ns, const xmlChar* name, const xmlChar* content), (doc, ns, name, content))
ZEL_LAZY_FUNCTION(g_xml, xmlNsPtr, xmlNewNs, (xmlNodePtr node, const xmlChar* href, const xmlChar* prefix), (node, href, prefix))
ZEL_LAZY_FUNCTION(g_xml, xmlAttrPtr, xmlNewProp, (xmlNodePtr node, const xmlChar* name, const xmlChar* value), (node, name, value))
ZEL_LAZY_FUNCTION(g_xml, xmlNodePtr, xmlNewTextChild, (xmlNodePtr parent, xmlNsPtr ns, const xmlChar* name, const xmlChar* content), (parent, ns, name, content))
ZEL_LAZY_FUNCTION(g_xml, void, xmlNodeAddContent, (xmlNodePtr cur, const xmlChar* content), (cur, content))
ZEL_LAZY_FUNCTION(g_xml, void, xmlNodeAddContentLen, (xmlNodePtr cur, const xmlChar* content, int len), (cur, content, len))
ZEL_LAZY_FUNCTION(g_xml, xmlChar*, xmlNodeGetContent, (const xmlNode* cur), (cur))
ZEL_LAZY_FUNCTION(g_xml, xmlChar*, xmlNodeListGetString, (xmlDocPtr doc, const xmlNode* list, int inLine), (doc, list, inLine))
ZEL_LAZY_FUNCTION(g_xml, void, xmlNodeSetContent, (xmlNodePtr cur, const xmlChar* content), (cur, content))
ZEL_LAZY_FUNCTION(g_xml, int, xmlOutputBufferClose, (xmlOutputBufferPtr out), (out))
ZEL_LAZY_FUNCTION(g_xml, xmlOutputBufferPtr, xmlOutputBufferCreateIO, (xmlOutputWriteCallback iowrite, xmlOutputCloseCallback ioclose, void* ioctx, xmlCharEncodingHandlerPtr encoder), (iowrite, ioclose, ioctx, encoder))
ZEL_LAZY_FUNCTION(g_xml, xmlDocPtr, xmlReadIO, (xmlInputReadCallback ioread, xmlInputCloseCallback ioclose, void* ioctx, const char* URL, const char* encoding, int options), (ioread, ioclose, ioctx, URL, encoding, options))
ZEL_LAZY_FUNCTION(g_xml, xmlDocPtr, xmlReadMemory, (const char* buffer, int size, const char* URL, const char* encoding, int options), (buffer, size, URL, encoding, options))
ZEL_LAZY_FUNCTION(g_xml, int, xmlSaveFormatFileTo, (xmlOutputBufferPtr buf, xmlDocPtr cur, const char* encoding, int format), (buf, cur, encoding, format))
ZEL_LAZY_FUNCTION(g_xml, xmlNsPtr, xmlSearchNsByHref, (xmlDocPtr doc, xmlNodePtr node, const xmlChar* href), (doc, node, href))
ZEL_LAZY_FUNCTION(g_xml, void, xmlSetNs, (xmlNodePtr node, xmlNsPtr ns), (node, ns))
ZEL_LAZY_FUNCTION(g_xml, xmlAttrPtr, xmlSetNsProp, (xmlNodePtr node, xmlNsPtr ns, const xmlChar* name, const xmlChar* value), (node, ns, name, value))
ZEL_LAZY_FUNCTION(g_xml, int, xmlStrEqual, (const xmlChar* str1, const xmlChar* str2), (str1, str2))
ZEL_LAZY_FUNCTION(g_xml, int, xmlStrcasecmp, (const xmlChar* str1, const xmlChar* str2), (str1, str2))
ZEL_LAZY_FUNCTION(g_xml, xmlXPathObjectPtr, xmlXPathEvalExpression, (const xmlChar* str, xmlXPathContextPtr ctxt), (str, ctxt))
ZEL_LAZY_FUNCTION(g_xml, void, xmlXPathFreeContext, (xmlXPathContextPtr ctxt), (ctxt))
ZEL_LAZY_FUNCTION(g_xml, void, xmlXPathFreeObject, (xmlXPathObjectPtr obj), (obj))
ZEL_LAZY_FUNCTION(g_xml, xmlXPathContextPtr, xmlXPathNewContext, (xmlDocPtr doc), (doc))
ZEL_LAZY_FUNCTION(g_xml, int, xmlXPathRegisterNs, (xmlXPathContextPtr ctxt, const xmlChar* prefix, const xmlChar* ns_uri), (ctxt, prefix, ns_uri))
