// An XML document read back for tests (reports, signed XML), queried by
// XPath. libxml2 reads it without the network and without entities.
#pragma once

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include <libxml/parser.h>
#include <libxml/xpath.h>

namespace vt {

class XmlDoc {
public:
    explicit XmlDoc(const std::string& text)
        : doc(xmlReadMemory(text.data(), static_cast<int>(text.size()), "report.xml", nullptr,
                            XML_PARSE_NONET | XML_PARSE_NOERROR | XML_PARSE_NOWARNING)) {}
    ~XmlDoc() { xmlFreeDoc(doc); }
    XmlDoc(const XmlDoc&) = delete;
    XmlDoc& operator=(const XmlDoc&) = delete;

    // Texts of the nodes the XPath selects, in document order.
    std::vector<std::string> all(const std::string& xpath) const {
        std::vector<std::string> out;
        if (!doc) return out;
        xmlXPathContextPtr ctx = xmlXPathNewContext(doc);
        xmlXPathObjectPtr res = xmlXPathEvalExpression(reinterpret_cast<const xmlChar*>(xpath.c_str()), ctx);
        if (res && res->nodesetval) {
            for (int i = 0; i < res->nodesetval->nodeNr; ++i) {
                xmlChar* t = xmlNodeGetContent(res->nodesetval->nodeTab[i]);
                out.push_back(t ? reinterpret_cast<const char*>(t) : "");
                xmlFree(t);
            }
        }
        xmlXPathFreeObject(res);
        xmlXPathFreeContext(ctx);
        return out;
    }
    size_t count(const std::string& xpath) const { return all(xpath).size(); }
    // The text of the one node the XPath selects ("<none>" and a failure
    // when it selects none or several).
    std::string one(const std::string& xpath) const {
        auto v = all(xpath);
        EXPECT_EQ(v.size(), 1u) << xpath;
        return v.empty() ? "<none>" : v[0];
    }

    xmlDocPtr doc = nullptr;
};

}  // namespace vt
