// libxml2's messages go to the library's log, never to the host's standard
// error stream. libxml2 reports through the per-thread generic handler
// (xmlGenericError, which prints on stderr unless replaced) and structured
// handler (xmlStructuredError), unless a parser or XPath context has one of
// its own; a parser context created by xmlRead* has none but its sax error
// functions, which a structured handler takes precedence over. Every
// libxml2 function the library calls (pki/XmlLibrary.cpp) runs inside a
// scope that puts this library's handlers in place for the calling thread
// and gives the host's back afterwards: a host that uses libxml2 itself
// keeps its own handlers, and threads do not share them.
//
// libxml2's words about a document quote it: a namespace name, a prefix, an
// entity or attribute name, an xml:space value or an encoding name it
// holds. A remote service's reply is not ours to quote (one that echoes the
// request would bring the password or the OTP along), so while a scope for
// such a reply is open on the thread, its messages and those of every scope
// inside it are logged by libxml2's error code, line and column alone.
#pragma once

#include <string>

enum class XmlInput {
    local,        // a file or text of the caller's: messages logged with their words
    remoteReply,  // what a remote service sent: code and position only
};

class XmlMessageScope {
public:
    // Inside a scope already open on this thread, a scope adds nothing but
    // the withholding of words for a remote reply: the messages count for
    // the outermost one.
    explicit XmlMessageScope(XmlInput input = XmlInput::local);
    ~XmlMessageScope();
    XmlMessageScope(const XmlMessageScope&) = delete;
    XmlMessageScope& operator=(const XmlMessageScope&) = delete;

    // The words of the first message of error level or worse reported in
    // the outermost scope so far; "" when none.
    const std::string& firstError() const;

private:
    bool m_outermost;
    bool m_remote;
    void* m_saved[4];
};
