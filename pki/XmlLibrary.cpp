// libxml2, loaded and initialised on the first XML document the library
// reads or writes (see foundation/ZelLazyLibrary.h): the only functions of
// it the library calls, each of those that may report a message inside a
// message scope (pki/XmlMessages.h). Signing and verifying CMS envelopes and
// PDF documents need none.
#include <libxml/c14n.h>
#include <libxml/globals.h>
#include <libxml/parser.h>
#include <libxml/tree.h>
#include <libxml/xmlsave.h>
#include <libxml/xpath.h>
#include <libxml/xpathInternals.h>

#include <cstdarg>
#include <cstdio>
#include <cstring>

#include "foundation/ZelLazyLibrary.h"
#include "foundation/ZelLogger.h"
#include "pki/XmlMessages.h"

namespace {

// Used twice: as the library name g_xml opens and as the name passed with each symbol looked up in
// initLibxml2.
const char* const kSoname = "libxml2.so.2";

// libxml2 asks a program that may use it from several threads to call
// xmlInitParser before anything else, as its global set-up is not safe to
// run in two threads at once; xmlCheckVersion warns when the library found
// is older than the one the headers describe.
void initLibxml2(void* handle) {
    // The two functions are found through the handle the initialiser receives, and xmlInitParser
    // runs before xmlCheckVersion.
    reinterpret_cast<decltype(&xmlInitParser)>(ZelLazyLibrary::find(handle, kSoname, "xmlInitParser"))();
    reinterpret_cast<decltype(&xmlCheckVersion)>(ZelLazyLibrary::find(handle, kSoname, "xmlCheckVersion"))(
        LIBXML_VERSION);
}

// Global lazy handle to libxml2, with initLibxml2 as its initialiser. Every g_xml.symbol lookup
// below goes through it.
ZelLazyLibrary g_xml(kSoname, initLibxml2);

// libxml2's deallocator is a variable (xmlFree), which may be replaced by
// xmlMemSetup; it is read on every call, as libxml2's own code does.
void freeThroughLibxml2(void* memory) {
    // The "xmlFree" symbol is the address of libxml2's variable, not a function. The static caches
    // that address once, and dereferencing it on each call picks up a deallocator that xmlMemSetup
    // put in later.
    static xmlFreeFunc* const real = reinterpret_cast<xmlFreeFunc*>(g_xml.symbol("xmlFree"));
    (*real)(memory);
}

// libxml2's per-thread handler variables, reached through its accessors.
struct HandlerSlots {
    // Each member points at the calling thread's slot as returned by a libxml2 accessor, so
    // writing through it changes that thread's handler only.
    xmlGenericErrorFunc* generic;
    void** genericContext;
    xmlStructuredErrorFunc* structured;
    void** structuredContext;
};

// The four accessors are resolved once and kept in statics. The slot addresses are fetched again
// on every call because they belong to the calling thread.
HandlerSlots handlerSlots() {
    static auto* const generic = reinterpret_cast<decltype(&__xmlGenericError)>(g_xml.symbol("__xmlGenericError"));
    static auto* const genericContext =
        reinterpret_cast<decltype(&__xmlGenericErrorContext)>(g_xml.symbol("__xmlGenericErrorContext"));
    static auto* const structured =
        reinterpret_cast<decltype(&__xmlStructuredError)>(g_xml.symbol("__xmlStructuredError"));
    static auto* const structuredContext =
        reinterpret_cast<decltype(&__xmlStructuredErrorContext)>(g_xml.symbol("__xmlStructuredErrorContext"));
    return HandlerSlots{generic(), genericContext(), structured(), structuredContext()};
}

// A document can make libxml2 report once per node (a warning for every
// relative namespace name): the first few messages of a call are logged,
// the rest counted.
const int kLoggedMessages = 20;

// Per-thread state shared by the message scopes and the two handlers. depth counts open
// XmlMessageScope objects on this thread; only the scope that finds it 0 installs handlers and
// resets the counters.
struct ThreadMessages {
    int depth = 0;
    int remoteDepth = 0;  // open scopes reading a remote reply: words withheld
    // logged counts log lines written under the current outermost scope, and dropped counts
    // messages past kLoggedMessages. An outermost scope resets both when it opens.
    int logged = 0;
    int dropped = 0;
    // The first error-level message of the outermost scope, trailing newlines trimmed. It is kept
    // for XmlMessageScope::firstError even when its log line was dropped.
    std::string firstError;
};
// Kept per thread, so scopes on different threads neither share counters nor restore each other's
// handlers.
thread_local ThreadMessages t_messages;

// True while fewer than kLoggedMessages lines were logged. With the limit of 20, the 21st call
// returns false and raises dropped to 1.
bool countLogged() {
    if (t_messages.logged >= kLoggedMessages) {
        ++t_messages.dropped;
        return false;
    }
    ++t_messages.logged;
    return true;
}

// One log line, without the line breaks libxml2 ends its messages with.
void logMessage(const char* kind, int line, const char* text) {
    if (!countLogged()) return;
    // A null text logs as an empty message.
    std::string words = text ? text : "";
    while (!words.empty() && (words.back() == '\n' || words.back() == '\r')) words.pop_back();
    // A line of 0 means no line is known; genericMessage always passes 0.
    if (line > 0)
        g_logger.warning(0, "libxml2", "%s (line %d): %s", kind, line, words.c_str());
    else
        g_logger.warning(0, "libxml2", "%s: %s", kind, words.c_str());
}

void structuredMessage(void*, xmlErrorPtr error) {
    if (!error) return;
    // XML_ERR_ERROR and XML_ERR_FATAL count as errors. Warnings are logged but never become
    // firstError.
    const bool isError = error->level >= XML_ERR_ERROR;
    // Captured before the log limit is checked, so the first error is kept even when its line is
    // dropped.
    if (isError && t_messages.firstError.empty() && error->message) {
        t_messages.firstError = error->message;
        while (!t_messages.firstError.empty() && t_messages.firstError.back() == '\n') t_messages.firstError.pop_back();
    }
    const char* kind = error->level == XML_ERR_FATAL ? "fatal error" : isError ? "error" : "warning";
    // Inside any remote-reply scope, even one nested in a local scope, only the kind, code, line
    // and column are logged.
    if (t_messages.remoteDepth == 0) {
        logMessage(kind, error->line, error->message);
    } else if (countLogged()) {
        // int2 is the column of a parser message (libxml2's xmlError).
        g_logger.warning(0, "libxml2",
                         "%s %d in the remote reply at line %d, column %d (libxml2's code; its words are "
                         "withheld, as they may quote the reply)",
                         kind, error->code, error->line, error->int2);
    }
}

void genericMessage(void*, const char* format, ...) {
    char text[512];
    va_list args;
    va_start(args, format);
    // The formatted text is cut at 511 bytes by vsnprintf and always terminated.
    std::vsnprintf(text, sizeof text, format, args);
    va_end(args);
    // Empty text and a lone newline are skipped, so they neither make a log line nor use up one of
    // the kLoggedMessages slots.
    if (text[0] == '\0' || std::strcmp(text, "\n") == 0) return;
    // In a remote scope the formatted text is discarded and a fixed line is logged in its place,
    // still counted against the limit.
    if (t_messages.remoteDepth == 0)
        logMessage("message", 0, text);
    else
        logMessage("message", 0, "about the remote reply, its words withheld");
}

}  // namespace

// depth is raised for every scope, but only the one that finds it 0 is outermost. remoteDepth
// counts remote scopes at any depth, so a remote scope nested inside a local one still withholds
// words.
XmlMessageScope::XmlMessageScope(XmlInput input)
    : m_outermost(t_messages.depth++ == 0), m_remote(input == XmlInput::remoteReply), m_saved{} {
    if (m_remote) ++t_messages.remoteDepth;
    // Nested scopes keep the handlers and counters of the outermost one, so all messages of one
    // top-level call share one limit and one firstError.
    if (!m_outermost) return;
    t_messages.logged = t_messages.dropped = 0;
    t_messages.firstError.clear();
    const HandlerSlots slots = handlerSlots();
    // Whatever handlers and contexts were installed before are saved, so the destructor can put
    // them back.
    m_saved[0] = reinterpret_cast<void*>(*slots.generic);
    m_saved[1] = *slots.genericContext;
    m_saved[2] = reinterpret_cast<void*>(*slots.structured);
    m_saved[3] = *slots.structuredContext;
    *slots.generic = genericMessage;
    *slots.genericContext = nullptr;
    *slots.structured = structuredMessage;
    *slots.structuredContext = nullptr;
}

// Undoes the constructor: the counters always, and the saved handlers only for the outermost
// scope. Scopes must end in the reverse order of their creation, as automatic objects do.
XmlMessageScope::~XmlMessageScope() {
    --t_messages.depth;
    if (m_remote) --t_messages.remoteDepth;
    if (!m_outermost) return;
    const HandlerSlots slots = handlerSlots();
    *slots.generic = reinterpret_cast<xmlGenericErrorFunc>(m_saved[0]);
    *slots.genericContext = m_saved[1];
    *slots.structured = reinterpret_cast<xmlStructuredErrorFunc>(m_saved[2]);
    *slots.structuredContext = m_saved[3];
    // The count of messages past the limit is reported once, after the previous handlers are back.
    if (t_messages.dropped > 0)
        g_logger.warning(0, "libxml2", "%d further messages not logged", t_messages.dropped);
}

// A reference to the thread's string, which the next outermost scope on this thread clears.
// Callers that keep it must copy it first.
const std::string& XmlMessageScope::firstError() const { return t_messages.firstError; }

extern "C" {
// Defines the xmlFree variable the libxml2 headers declare with C linkage. Code in this program
// that frees libxml2 memory through xmlFree reaches freeThroughLibxml2, which forwards to the
// library's own deallocator.
xmlFreeFunc xmlFree = freeThroughLibxml2;
}

// A libxml2 function that may report: it runs inside a message scope.
#define XML_REPORTING_FUNCTION(RET, NAME, PARAMS, ARGS)                                        \
    extern "C" RET(NAME) PARAMS {                                                               \
        static auto* const real = reinterpret_cast<decltype(&(NAME))>(g_xml.symbol(#NAME));   \
        XmlMessageScope scope;                                                                  \
        return real ARGS;                                                                       \
    }

// Each reporting wrapper resolves its libxml2 function on first call, which loads the library, and
// opens a scope around the call. Messages the call emits then go through the handlers above. If
// the caller already holds a remote scope, the wrapper's scope nests inside it and the words stay
// withheld. ZEL_LAZY_FUNCTION entries get no scope.
XML_REPORTING_FUNCTION(xmlNodePtr, xmlAddChild, (xmlNodePtr parent, xmlNodePtr cur), (parent, cur))
XML_REPORTING_FUNCTION(int, xmlC14NExecute, (xmlDocPtr doc, xmlC14NIsVisibleCallback is_visible_callback, void* user_data, int mode, xmlChar** inclusive_ns_prefixes, int with_comments, xmlOutputBufferPtr buf), (doc, is_visible_callback, user_data, mode, inclusive_ns_prefixes, with_comments, buf))
XML_REPORTING_FUNCTION(xmlNodePtr, xmlDocCopyNode, (xmlNodePtr node, xmlDocPtr doc, int recursive), (node, doc, recursive))
XML_REPORTING_FUNCTION(void, xmlDocDumpFormatMemory, (xmlDocPtr cur, xmlChar** mem, int* size, int format), (cur, mem, size, format))
ZEL_LAZY_FUNCTION(g_xml, xmlNodePtr, xmlDocGetRootElement, (const xmlDoc* doc), (doc))
XML_REPORTING_FUNCTION(xmlNodePtr, xmlDocSetRootElement, (xmlDocPtr doc, xmlNodePtr root), (doc, root))
XML_REPORTING_FUNCTION(xmlCharEncodingHandlerPtr, xmlFindCharEncodingHandler, (const char* name), (name))
ZEL_LAZY_FUNCTION(g_xml, void, xmlFreeDoc, (xmlDocPtr cur), (cur))
ZEL_LAZY_FUNCTION(g_xml, void, xmlFreeNode, (xmlNodePtr cur), (cur))
XML_REPORTING_FUNCTION(xmlNsPtr*, xmlGetNsList, (const xmlDoc* doc, const xmlNode* node), (doc, node))
XML_REPORTING_FUNCTION(xmlAttrPtr, xmlHasNsProp, (const xmlNode* node, const xmlChar* name, const xmlChar* nameSpace), (node, name, nameSpace))
XML_REPORTING_FUNCTION(xmlNodePtr, xmlNewChild, (xmlNodePtr parent, xmlNsPtr ns, const xmlChar* name, const xmlChar* content), (parent, ns, name, content))
XML_REPORTING_FUNCTION(xmlDocPtr, xmlNewDoc, (const xmlChar* version), (version))
XML_REPORTING_FUNCTION(xmlNodePtr, xmlNewDocNode, (xmlDocPtr doc, xmlNsPtr ns, const xmlChar* name, const xmlChar* content), (doc, ns, name, content))
XML_REPORTING_FUNCTION(xmlNsPtr, xmlNewNs, (xmlNodePtr node, const xmlChar* href, const xmlChar* prefix), (node, href, prefix))
XML_REPORTING_FUNCTION(xmlAttrPtr, xmlNewProp, (xmlNodePtr node, const xmlChar* name, const xmlChar* value), (node, name, value))
XML_REPORTING_FUNCTION(xmlNodePtr, xmlNewTextChild, (xmlNodePtr parent, xmlNsPtr ns, const xmlChar* name, const xmlChar* content), (parent, ns, name, content))
XML_REPORTING_FUNCTION(void, xmlNodeAddContent, (xmlNodePtr cur, const xmlChar* content), (cur, content))
XML_REPORTING_FUNCTION(void, xmlNodeAddContentLen, (xmlNodePtr cur, const xmlChar* content, int len), (cur, content, len))
XML_REPORTING_FUNCTION(xmlChar*, xmlNodeGetContent, (const xmlNode* cur), (cur))
XML_REPORTING_FUNCTION(xmlChar*, xmlNodeListGetString, (xmlDocPtr doc, const xmlNode* list, int inLine), (doc, list, inLine))
XML_REPORTING_FUNCTION(void, xmlNodeSetContent, (xmlNodePtr cur, const xmlChar* content), (cur, content))
XML_REPORTING_FUNCTION(void, xmlNodeSetName, (xmlNodePtr cur, const xmlChar* name), (cur, name))
XML_REPORTING_FUNCTION(int, xmlOutputBufferClose, (xmlOutputBufferPtr out), (out))
XML_REPORTING_FUNCTION(xmlOutputBufferPtr, xmlOutputBufferCreateIO, (xmlOutputWriteCallback iowrite, xmlOutputCloseCallback ioclose, void* ioctx, xmlCharEncodingHandlerPtr encoder), (iowrite, ioclose, ioctx, encoder))
XML_REPORTING_FUNCTION(xmlDocPtr, xmlReadIO, (xmlInputReadCallback ioread, xmlInputCloseCallback ioclose, void* ioctx, const char* URL, const char* encoding, int options), (ioread, ioclose, ioctx, URL, encoding, options))
XML_REPORTING_FUNCTION(xmlDocPtr, xmlReadMemory, (const char* buffer, int size, const char* URL, const char* encoding, int options), (buffer, size, URL, encoding, options))
XML_REPORTING_FUNCTION(int, xmlSaveFormatFileTo, (xmlOutputBufferPtr buf, xmlDocPtr cur, const char* encoding, int format), (buf, cur, encoding, format))
XML_REPORTING_FUNCTION(xmlNsPtr, xmlSearchNsByHref, (xmlDocPtr doc, xmlNodePtr node, const xmlChar* href), (doc, node, href))
XML_REPORTING_FUNCTION(void, xmlSetNs, (xmlNodePtr node, xmlNsPtr ns), (node, ns))
XML_REPORTING_FUNCTION(xmlAttrPtr, xmlSetNsProp, (xmlNodePtr node, xmlNsPtr ns, const xmlChar* name, const xmlChar* value), (node, ns, name, value))
ZEL_LAZY_FUNCTION(g_xml, int, xmlStrEqual, (const xmlChar* str1, const xmlChar* str2), (str1, str2))
ZEL_LAZY_FUNCTION(g_xml, xmlChar*, xmlStrdup, (const xmlChar* cur), (cur))
ZEL_LAZY_FUNCTION(g_xml, int, xmlStrlen, (const xmlChar* str), (str))
ZEL_LAZY_FUNCTION(g_xml, int, xmlStrcasecmp, (const xmlChar* str1, const xmlChar* str2), (str1, str2))
XML_REPORTING_FUNCTION(xmlXPathObjectPtr, xmlXPathEvalExpression, (const xmlChar* str, xmlXPathContextPtr ctxt), (str, ctxt))
ZEL_LAZY_FUNCTION(g_xml, void, xmlXPathFreeContext, (xmlXPathContextPtr ctxt), (ctxt))
ZEL_LAZY_FUNCTION(g_xml, void, xmlXPathFreeObject, (xmlXPathObjectPtr obj), (obj))
XML_REPORTING_FUNCTION(xmlXPathContextPtr, xmlXPathNewContext, (xmlDocPtr doc), (doc))
XML_REPORTING_FUNCTION(int, xmlXPathRegisterNs, (xmlXPathContextPtr ctxt, const xmlChar* prefix, const xmlChar* ns_uri), (ctxt, prefix, ns_uri))
