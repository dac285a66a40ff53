// The SOAP 1.1 side of the remote hash-signing signers: request bodies
// built in memory that is wiped afterwards, the HTTP exchange, and the
// reading of replies. Reading takes the reply's bytes and never the
// network, so it is tested and fuzzed on its own.
#pragma once

#include <cstddef>
#include <initializer_list>
#include <string>

#include "foundation/ZelByteArray.h"
#include "foundation/ZelSecret.h"  // maskSecrets

class CCertificate;

// Reply-reading failures, as the signers return them (u32 of -1 to -4).
constexpr u32 kRemoteReplyNotXml = 0xFFFFFFFFu;      // -1: not well-formed XML (or it has a DTD)
constexpr u32 kRemoteReplyNoRoot = 0xFFFFFFFEu;      // -2: a document without a root element
constexpr u32 kRemoteReplyNoXPath = 0xFFFFFFFDu;     // -3: no XPath context
constexpr u32 kRemoteReplyUnusable = 0xFFFFFFFCu;    // -4: an expression failed, or the value is missing or unusable

// Default whole-transfer time-out of the remote services when
// requestTimeoutMs is negative.
constexpr long kRemoteDefaultTimeoutMs = 4000;

// One SOAP 1.1 envelope, without an XML declaration: soapenv for the
// envelope namespace, the service prefix for the service's namespace, an
// empty Header and a Body that the caller fills with open/element/close.
// The text is reserved once from the values it will hold and wiped by the
// destructor: it carries the password and the OTP.
class SoapRequest {
public:
    SoapRequest(const char* servicePrefix, const char* serviceNs, std::initializer_list<const char*> values);
    ~SoapRequest();
    SoapRequest(const SoapRequest&) = delete;
    SoapRequest& operator=(const SoapRequest&) = delete;

    void open(const char* name);
    void close(const char* name);
    // <name>value</name>, the value escaped as element text (XML 1.0 §2.4:
    // '&' and '<' must be; '>', '"' and '\'' are as well). Null is empty.
    void element(const char* name, const char* value);
    // Closes Body and Envelope; the body to send.
    const std::string& finish();

private:
    void indent();
    std::string m_text;
    int m_depth = 2;
};

// True when credentials sent to url would cross the network unencrypted:
// the scheme is not https (libcurl takes an address without one as http)
// and the host is not the loopback (localhost, 127.0.0.0/8, ::1).
bool sendsCredentialsInClear(const char* url);

// POST of the request to url with the one header "Content-Type: text/xml"
// (no SOAPAction) and the common exchange settings, default time-out
// kRemoteDefaultTimeoutMs; the reply is appended to reply (capped in size by
// the exchange). A warning line names the risk when sendsCredentialsInClear.
// 0, or the libcurl code of a failed transfer after the error line
// "curl_easy_perform() failed: ..." in the log. The HTTP
// status is not examined. The body is never logged.
u32 exchangeSoap(const char* url, SoapRequest& request, ZelByteArray& reply);

// Where one service puts its answers (XPath 1.0 over the reply, with the
// prefixes S and env for the SOAP envelope namespace, ns2 and ses for the
// first and second service's namespace).
struct RemoteReplyPaths {
    const char* certificateId;
    const char* certificate;
    const char* status;
    const char* description;  // null: the service sends none
    const char* signature;
    bool signatureLineFeeds;  // line feeds in the signature text are dropped
};

// A certificate reply. 0: *certificate is a new certificate the caller owns
// (DER or Base64 text, armoured or not, as CCertificate::createCertificate
// reads it) and, when the reply has an id, its text and a NUL are appended
// to certificateId. kRemoteReplyNotXml .. kRemoteReplyUnusable otherwise
// (no id element is not a failure; no certificate element, or one that is
// not a certificate, is), with *why saying what was wrong. When loggable is
// given it receives the reply for the debug log: its structure and the id,
// every other value the service sent replaced by its length (a reply that
// is no tree: its size only).
u32 readCertificateReply(const RemoteReplyPaths& paths, const u8* data, size_t length, CCertificate** certificate,
                         ZelByteArray& certificateId, std::string* loggable, std::string* why = nullptr);

// A signing reply. 0: the decoded signature, exactly modulusLength bytes,
// is appended to signature. A status other than 0 and 1 (decimal text; no
// status element counts as 0) gives VANTOR_ERROR_RS_STATUS + status (a
// status below 0 or above 0xFFFFF, which would wrap into another code,
// gives VANTOR_ERROR_RS_STATUS itself, the number in *why), with
// the description, when the service sends one, in *description. A
// signature element that is missing or empty, text that is not strict
// Base64 (RFC 4648 §4, "=" padding, no characters outside the alphabet;
// line feeds only where paths allows them), or a value of another length
// than the key's modulus gives kRemoteReplyUnusable: an envelope must never
// carry a signature that cannot be right. On every failure *why says what
// happened ("the service's reply holds no signature", "the service
// refused: OTP not valid (status 5)").
u32 readSignatureReply(const RemoteReplyPaths& paths, const u8* data, size_t length, size_t modulusLength,
                       ZelByteArray& signature, std::string* description, std::string* why = nullptr);
