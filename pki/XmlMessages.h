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
#pragma once

#include <string>

class XmlMessageScope {
public:
    // Inside a scope already open on this thread, a scope adds nothing: the
    // messages count for the outermost one.
    XmlMessageScope();
    ~XmlMessageScope();
    XmlMessageScope(const XmlMessageScope&) = delete;
    XmlMessageScope& operator=(const XmlMessageScope&) = delete;

    // The words of the first message of error level or worse reported in
    // the outermost scope so far; "" when none.
    const std::string& firstError() const;

private:
    bool m_outermost;
    void* m_saved[4];
};
