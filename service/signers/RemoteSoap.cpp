#include "service/signers/RemoteSoap.h"

#include <arpa/inet.h>
#include <libxml/tree.h>
#include <libxml/xpath.h>
#include <libxml/xpathInternals.h>

#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include <curl/curl.h>

#include "foundation/ZelBase64.h"
#include "foundation/ZelFailure.h"
#include "foundation/ZelLogger.h"
#include "foundation/ZelSecret.h"
#include "pki/CCertificate.h"
#include "pki/HTTPRequest.h"
#include "pki/XmlMessages.h"
#include "service/formats/XmlTree.h"
#include "service/signers/RemoteNamespaces.h"
#include "vantor.h"

namespace {

const char* const kTag = "SOAPRequest";

const xmlChar* X(const char* s) { return reinterpret_cast<const xmlChar*>(s); }

// A parsed reply with its XPath context, or the code that says why there is
// none.
struct Reply {
    XmlDocPtr doc;
    XPathContextPtr xpath;
    u32 code = 0;
    std::string why;  // what was wrong, in words, when code is not 0
};

Reply openReply(const u8* data, size_t length) {
    Reply r;
    r.doc = parseXml(data, length);
    // SOAP 1.1 §3: a SOAP message must not contain a Document Type
    // Declaration; refusing one also keeps entity declarations out of reach.
    if (!r.doc || r.doc->intSubset || r.doc->extSubset) {
        r.code = kRemoteReplyNotXml;
        r.why = r.doc ? "the service's reply carries a document type declaration, which SOAP 1.1 forbids"
                      : "the service's reply is not XML";
        return r;
    }
    if (!xmlDocGetRootElement(r.doc.get())) {
        r.code = kRemoteReplyNoRoot;
        r.why = "the service's reply has no root element";
        return r;
    }
    r.xpath.reset(xmlXPathNewContext(r.doc.get()));
    r.why = "the service's reply cannot be searched";
    if (!r.xpath) {
        r.code = kRemoteReplyNoXPath;
        return r;
    }
    xmlXPathContext* c = r.xpath.get();
    if (xmlXPathRegisterNs(c, X("S"), X(kSoap11EnvelopeNs)) != 0 ||
        xmlXPathRegisterNs(c, X("env"), X(kSoap11EnvelopeNs)) != 0 ||
        xmlXPathRegisterNs(c, X("ns2"), X(kRemoteFirstServiceNs)) != 0 ||
        xmlXPathRegisterNs(c, X("ses"), X(kRemoteSecondServiceNs)) != 0)
        r.code = kRemoteReplyNoXPath;
    if (r.code == 0) r.why.clear();
    return r;
}

// The first node an expression selects: 0 with *node null when it selects
// none; kRemoteReplyUnusable when it cannot be evaluated.
u32 firstNode(Reply& reply, const char* expression, xmlNode** node) {
    *node = nullptr;
    XPathObjectPtr result(xmlXPathEvalExpression(X(expression), reply.xpath.get()));
    if (!result || result->type != XPATH_NODESET) return kRemoteReplyUnusable;
    if (result->nodesetval && result->nodesetval->nodeNr > 0) *node = result->nodesetval->nodeTab[0];
    return 0;
}

// The qualified names the library itself asks a reply for: the steps of
// the reply paths, and the Header beside each Body.
std::set<std::string> namesAskedFor(const RemoteReplyPaths& paths) {
    std::set<std::string> names;
    for (const char* path : {paths.certificateId, paths.certificate, paths.status, paths.description, paths.signature}) {
        std::string rest = path ? path : "";
        for (size_t at = 0; at <= rest.size();) {
            size_t end = rest.find('/', at);
            if (end == std::string::npos) end = rest.size();
            if (end > at) names.insert(rest.substr(at, end - at));
            at = end + 1;
        }
    }
    std::set<std::string> headers;
    for (const std::string& name : names)
        if (name.size() >= 4 && name.compare(name.size() - 4, 4, "Body") == 0)
            headers.insert(name.substr(0, name.size() - 4) + "Header");
    names.insert(headers.begin(), headers.end());
    return names;
}

std::string lengthNote(const xmlChar* text) {
    return "[" + std::to_string(text ? xmlStrlen(text) : 0) + " characters]";
}

// The reply as it may be logged: its structure, with every value the
// service sent (text, CDATA, comments, processing instructions, attribute
// values, namespace names) replaced by its length, except the text of the
// one element shown, and every name it chose (an element name or namespace
// prefix the reply paths do not ask for, an attribute name) by its length
// too. What a service puts into a reply is not ours to trust: one that
// echoes the request would bring the password and the OTP along, in
// whatever form (escaped, as character references, inside other text, as a
// name), so nothing it wrote reaches the log but the value the caller names
// and the names the caller asked for.
std::string loggableDocument(xmlDoc* doc, const xmlNode* shown, const RemoteReplyPaths& paths) {
    const std::set<std::string> asked = namesAskedFor(paths);
    std::set<std::string> prefixes;
    for (const std::string& name : asked)
        if (name.find(':') != std::string::npos) prefixes.insert(name.substr(0, name.find(':')));
    auto cut = [](xmlNode* node) {
        xmlChar* content = xmlNodeGetContent(node);
        const std::string note = lengthNote(content);
        if (content) xmlFree(content);
        xmlNodeSetContent(node, X(note.c_str()));
        // A processing instruction's target is a name the service chose.
        if (node->type == XML_PI_NODE) xmlNodeSetName(node, X(lengthNote(node->name).c_str()));
    };
    auto replace = [](const xmlChar*& text) {
        const std::string note = lengthNote(text);
        xmlFree(const_cast<xmlChar*>(text));
        text = xmlStrdup(X(note.c_str()));
    };
    forEachElement(xmlDocGetRootElement(doc), [&](xmlNode* element) {
        const bool prefixed = element->ns && element->ns->prefix;
        const std::string qualified =
            (prefixed ? std::string(reinterpret_cast<const char*>(element->ns->prefix)) + ":" : std::string()) +
            reinterpret_cast<const char*>(element->name);
        if (asked.count(qualified) == 0) xmlNodeSetName(element, X(lengthNote(element->name).c_str()));
        for (xmlAttr* a = element->properties; a; a = a->next) {
            cut(reinterpret_cast<xmlNode*>(a));
            xmlNodeSetName(reinterpret_cast<xmlNode*>(a), X(lengthNote(a->name).c_str()));
        }
        // A namespace name is a value the service wrote as well, and a
        // prefix one of its names.
        for (xmlNs* ns = element->nsDef; ns; ns = ns->next) {
            if (ns->href) replace(ns->href);
            if (ns->prefix && prefixes.count(reinterpret_cast<const char*>(ns->prefix)) == 0) replace(ns->prefix);
        }
        // The shown value is the element's text alone: a comment, processing
        // instruction or CDATA section beside it is cut as anywhere else.
        for (xmlNode* child = element->children; child; child = child->next)
            if (child->type != XML_ELEMENT_NODE && child->type != XML_ENTITY_REF_NODE &&
                !(element == shown && child->type == XML_TEXT_NODE))
                cut(child);
    });
    // Comments and processing instructions beside the root element.
    for (xmlNode* node = doc->children; node; node = node->next)
        if (node->type == XML_COMMENT_NODE || node->type == XML_PI_NODE) cut(node);
    ZelByteArray out;
    serializeXml(doc, out);
    return std::string(reinterpret_cast<const char*>(out.getData()), out.getLength());
}

// Status text in decimal, read as the C library's conversion reads it:
// blanks, a sign, digits, and whatever follows ignored; no digits is 0; a
// number beyond long long is held at its bound.
long long statusValue(const std::string& text) { return std::strtoll(text.c_str(), nullptr, 10); }

// The code of a refusal: VANTOR_ERROR_RS_STATUS plus the status when it
// fits the 20 bits below that code's prefix; VANTOR_ERROR_RS_STATUS alone
// for any other (status 0 never refuses, so that code says nothing else),
// where an addition would wrap into another code.
const long long kLargestRsStatus = 0xFFFFF;
u32 refusalCode(long long status) {
    return status >= 0 && status <= kLargestRsStatus ? VANTOR_ERROR_RS_STATUS + static_cast<u32>(status)
                                                      : VANTOR_ERROR_RS_STATUS;
}

// XML 1.0 §2.4: '&' and '<' must be escaped in element text; '>', '"' and
// '\'' are as well, so that no value can end a CDATA-like run or an
// attribute if it is ever moved into one.
void appendEscaped(std::string& out, const char* text) {
    for (const char* p = text ? text : ""; *p; ++p) {
        switch (*p) {
        case '&': out += "&amp;"; break;
        case '<': out += "&lt;"; break;
        case '>': out += "&gt;"; break;
        case '"': out += "&quot;"; break;
        case '\'': out += "&apos;"; break;
        default: out += *p;
        }
    }
}

bool startsWithNoCase(const char* text, const char* prefix) {
    for (; *prefix; ++text, ++prefix)
        if (*text == '\0' || std::tolower(static_cast<unsigned char>(*text)) != *prefix) return false;
    return true;
}

}  // namespace

// ------------------------------------------------------------ requests ----

SoapRequest::SoapRequest(const char* servicePrefix, const char* serviceNs, std::initializer_list<const char*> values) {
    // Room for the markup and for every value escaped at its longest (6
    // characters for one), so that the text never moves and leaves a copy.
    size_t room = 1024 + std::strlen(serviceNs);
    for (const char* v : values) room += 6 * (v ? std::strlen(v) : 0) + 64;
    m_text.reserve(room);
    m_text += "<soapenv:Envelope xmlns:soapenv=\"";
    m_text += kSoap11EnvelopeNs;
    m_text += "\" xmlns:";
    m_text += servicePrefix;
    m_text += "=\"";
    m_text += serviceNs;
    m_text += "\">\n\t<soapenv:Header/>\n\t<soapenv:Body>\n";
}

SoapRequest::~SoapRequest() {
    if (m_text.capacity() > 0) zelWipe(&m_text[0], m_text.capacity());
}

void SoapRequest::indent() { m_text.append(static_cast<size_t>(m_depth), '\t'); }

void SoapRequest::open(const char* name) {
    indent();
    m_text += '<';
    m_text += name;
    m_text += ">\n";
    ++m_depth;
}

void SoapRequest::close(const char* name) {
    --m_depth;
    indent();
    m_text += "</";
    m_text += name;
    m_text += ">\n";
}

void SoapRequest::element(const char* name, const char* value) {
    indent();
    m_text += '<';
    m_text += name;
    m_text += '>';
    appendEscaped(m_text, value);
    m_text += "</";
    m_text += name;
    m_text += ">\n";
}

const std::string& SoapRequest::finish() {
    m_text += "\t</soapenv:Body>\n</soapenv:Envelope>\n";
    return m_text;
}

// ------------------------------------------------------------ exchange ----

bool sendsCredentialsInClear(const char* url) {
    const char* u = url ? url : "";
    if (startsWithNoCase(u, "https://")) return false;
    const char* scheme = std::strstr(u, "://");
    const char* authority = scheme ? scheme + 3 : u;
    size_t end = std::strcspn(authority, "/?#");
    std::string host(authority, end);
    size_t at = host.rfind('@');
    if (at != std::string::npos) host.erase(0, at + 1);
    if (!host.empty() && host[0] == '[') {
        size_t close = host.find(']');
        host = host.substr(1, close == std::string::npos ? std::string::npos : close - 1);
    } else {
        host = host.substr(0, host.find(':'));
    }
    for (char& c : host) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    if (host == "localhost") return false;
    in_addr v4;
    if (inet_pton(AF_INET, host.c_str(), &v4) == 1) return (ntohl(v4.s_addr) >> 24) != 127;
    in6_addr v6;
    if (inet_pton(AF_INET6, host.c_str(), &v6) == 1) return !IN6_IS_ADDR_LOOPBACK(&v6);
    return true;
}

u32 exchangeSoap(const char* url, SoapRequest& request, ZelByteArray& reply) {
    if (sendsCredentialsInClear(url))
        g_logger.warning(0, kTag,
                         "Credentials to %s go without TLS: the password and the OTP can be read on the way",
                         loggableUrl(url).c_str());
    logProxySettings(kTag);
    const std::string& text = request.finish();
    ZelByteArray body(reinterpret_cast<const u8*>(text.data()), static_cast<u32>(text.size()));
    CURLcode rc;
    {
        HttpExchange exchange;
        rc = exchange.setup(url, &body, "text/xml", kRemoteDefaultTimeoutMs, reply);
        if (rc == CURLE_OK) rc = exchange.perform();
    }
    zelWipe(body.getData(), body.getLength());
    if (rc != CURLE_OK) {
        // The host's stderr is not ours: libcurl's text goes to the log.
        return failWith(static_cast<u32>(rc), kTag, "curl_easy_perform() failed: %s (the remote signing service)",
                        curl_easy_strerror(rc));
    }
    return 0;
}

// ------------------------------------------------------------- replies ----

u32 readCertificateReply(const RemoteReplyPaths& paths, const u8* data, size_t length, CCertificate** certificate,
                         ZelByteArray& certificateId, std::string* loggable, std::string* why) {
    *certificate = nullptr;
    std::string ignored;
    std::string& words = why ? *why : ignored;
    XmlMessageScope messages(XmlInput::remoteReply);
    Reply reply = openReply(data, length);
    if (reply.code != 0) {
        // Not a tree that can be cut: only its size goes to the log.
        if (loggable) *loggable = "[a reply of " + std::to_string(length) + " bytes]";
        words = reply.why;
        return reply.code;
    }
    xmlNode* idNode = nullptr;
    xmlNode* certificateNode = nullptr;
    u32 code = firstNode(reply, paths.certificateId, &idNode);
    if (code == 0) code = firstNode(reply, paths.certificate, &certificateNode);
    std::string id = idNode ? textContent(idNode) : std::string();
    std::string text = certificateNode ? textContent(certificateNode) : std::string();
    if (loggable) *loggable = loggableDocument(reply.doc.get(), idNode, paths);
    if (code != 0) {
        words = "the service's reply cannot be searched";
        return code;
    }
    if (!certificateNode || text.empty()) {
        words = certificateNode ? "the service's reply holds an empty certificate"
                                : "the service's reply holds no certificate";
        return kRemoteReplyUnusable;
    }

    std::unique_ptr<CCertificate> made;
    try {
        made.reset(CCertificate::createCertificate(
            ZelByteArray(reinterpret_cast<const u8*>(text.data()), static_cast<u32>(text.size()))));
    } catch (...) {
        // Not Base64 (strictly: alphabet, padding, line breaks only between
        // armour lines or as PEM's), or not a certificate.
    }
    if (!made) {
        words = "the service's certificate is not a certificate in DER or Base64";
        return kRemoteReplyUnusable;
    }
    if (idNode) certificateId.append(reinterpret_cast<const u8*>(id.c_str()), static_cast<u32>(id.size() + 1));
    *certificate = made.release();
    return 0;
}

u32 readSignatureReply(const RemoteReplyPaths& paths, const u8* data, size_t length, size_t modulusLength,
                       ZelByteArray& signature, std::string* description, std::string* why) {
    std::string ignored;
    std::string& words = why ? *why : ignored;
    XmlMessageScope messages(XmlInput::remoteReply);
    Reply reply = openReply(data, length);
    if (reply.code != 0) {
        words = reply.why;
        return reply.code;
    }

    xmlNode* node = nullptr;
    u32 code = firstNode(reply, paths.status, &node);
    if (code != 0) {
        words = "the service's reply cannot be searched";
        return code;
    }
    const long long status = node ? statusValue(textContent(node)) : 0;
    if (status != 0 && status != 1) {
        std::string said;
        if (paths.description) {
            xmlNode* text = nullptr;
            if (firstNode(reply, paths.description, &text) == 0 && text) said = textContent(text);
        }
        std::string number = std::to_string(status);
        if (refusalCode(status) == VANTOR_ERROR_RS_STATUS) number += ", outside 0 to " + std::to_string(kLargestRsStatus);
        words = said.empty() ? "the service refused with status " + number
                             : "the service refused: " + said + " (status " + number + ")";
        if (description) *description = std::move(said);
        return refusalCode(status);
    }

    code = firstNode(reply, paths.signature, &node);
    if (code != 0) {
        words = "the service's reply cannot be searched";
        return code;
    }
    if (!node) {
        words = "the service's reply holds no signature";
        return kRemoteReplyUnusable;
    }
    std::string text = textContent(node);
    if (paths.signatureLineFeeds) {
        std::string joined;
        joined.reserve(text.size());
        for (char c : text)
            if (c != '\n') joined += c;
        text.swap(joined);
    }
    if (text.empty()) {
        words = "the service's reply holds an empty signature";
        return kRemoteReplyUnusable;
    }
    if (modulusLength == 0) {
        words = "no certificate with an RSA key to check the service's signature against";
        return kRemoteReplyUnusable;
    }
    // base64DecodeBlocks refuses anything outside the alphabet, misplaced
    // padding and a length that is not a multiple of four.
    std::vector<u8> bytes(text.size() / 4 * 3 + 3);
    const long n = base64DecodeBlocks(bytes.data(), text.c_str());
    if (n < 0) {
        words = "the service's signature is not Base64 (RFC 4648)";
        return kRemoteReplyUnusable;
    }
    if (static_cast<size_t>(n) != modulusLength) {
        words = "the service's signature has " + std::to_string(n) + " bytes, the key's modulus " +
                std::to_string(modulusLength);
        return kRemoteReplyUnusable;
    }
    signature.append(bytes.data(), static_cast<u32>(n));
    return 0;
}
