#include "pki/tsl.h"

#include <sys/stat.h>

#include <cerrno>
#include <cstring>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include <libxml/parser.h>
#include <libxml/tree.h>
#include <libxml/xpath.h>
#include <libxml/xpathInternals.h>

#include "foundation/ZelByteArray.h"
#include "foundation/ZelFile.h"
#include "foundation/ZelFailure.h"
#include "foundation/ZelLogger.h"
#include "pki/CCertificate.h"
#include "pki/CName.h"
#include "pki/HTTPRequest.h"
#include "pki/XmlMessages.h"
#include "vantor.h"

namespace {

const char* const kTag = "load_tsl";
// ETSI TS 102 231 v2 / TS 119 612 namespace.
const char* const kTslNamespace = "http://uri.etsi.org/02231/v2#";
const char* const kCertificatePath =
    "/tsl:TrustServiceStatusList/tsl:TrustServiceProviderList/tsl:TrustServiceProvider/tsl:TSPServices/"
    "tsl:TSPService//tsl:ServiceInformation/tsl:ServiceDigitalIdentity/tsl:DigitalId/tsl:X509Certificate";
constexpr size_t kMaxPath = 259;

struct XmlDocFree {
    void operator()(xmlDoc* d) const { xmlFreeDoc(d); }
};
struct XPathContextFree {
    void operator()(xmlXPathContext* c) const { xmlXPathFreeContext(c); }
};
struct XPathObjectFree {
    void operator()(xmlXPathObject* o) const { xmlXPathFreeObject(o); }
};
struct XmlCharFree {
    void operator()(xmlChar* s) const { xmlFree(s); }
};

bool startsWithHttps(const char* url) { return url && ::strncasecmp(url, "https://", 8) == 0; }

// The file name part: every character but ASCII letters, digits, blank, '-',
// '_' and '.' becomes '_', so that no separator (or anything a shell or
// another platform would read) survives and the file stays in the directory.
std::string fileNamePart(const std::string& commonName) {
    std::string out = commonName;
    for (char& c : out) {
        unsigned char u = static_cast<unsigned char>(c);
        bool keep = (u >= 'a' && u <= 'z') || (u >= 'A' && u <= 'Z') || (u >= '0' && u <= '9') || u == ' ' ||
                    u == '-' || u == '_' || u == '.';
        if (!keep) c = '_';
    }
    return out;
}

// One listed certificate: its common name and the path of its file; false
// (with the texts known so far) when the node is not a certificate or its
// path would be too long.
bool nameCertificate(const std::string& text, const char* caCertDir, std::string& commonName, std::string& path) {
    ZelByteArray bytes(reinterpret_cast<const u8*>(text.data()), static_cast<u32>(text.size()));
    std::unique_ptr<CCertificate> certificate;
    try {
        certificate.reset(CCertificate::createCertificate(bytes));
        if (!certificate) return false;
        commonName = certificate->getSubject().getCommonName();
    } catch (...) {
        return false;
    }
    path = std::string(caCertDir) + "/" + fileNamePart(commonName) + ".cer";
    return path.size() <= kMaxPath;
}

void logNotStored(const std::string& commonName, const std::string& path) {
    g_logger.debug(0, "load_tsl:unexpected exception", "%s - %s", commonName.c_str(), path.c_str());
}

uint32_t storeCertificates(const ZelByteArray& response, const char* caCertDir) {
    // The list is a remote reply: libxml2's words about it are not logged.
    XmlMessageScope messages(XmlInput::remoteReply);
    std::unique_ptr<xmlDoc, XmlDocFree> doc(
        xmlReadMemory(reinterpret_cast<const char*>(response.getData()), static_cast<int>(response.getLength()),
                      nullptr, nullptr, XML_PARSE_NONET | XML_PARSE_NOERROR | XML_PARSE_NOWARNING));
    if (!doc) {
        return failWith(VANTOR_ERROR_TSL_PARSE, kTag, "The trust list is not well-formed XML");
    }
    if (!xmlDocGetRootElement(doc.get()))
        return failWith(VANTOR_ERROR_TSL_NO_CERTIFICATES, kTag, "The trust list has no root element");
    std::unique_ptr<xmlXPathContext, XPathContextFree> context(xmlXPathNewContext(doc.get()));
    if (!context) return failWith(VANTOR_ERROR_TSL_NO_CERTIFICATES, kTag, "The trust list cannot be searched");
    xmlXPathRegisterNs(context.get(), BAD_CAST "tsl", BAD_CAST kTslNamespace);
    std::unique_ptr<xmlXPathObject, XPathObjectFree> result(
        xmlXPathEvalExpression(BAD_CAST kCertificatePath, context.get()));
    if (!result || !result->nodesetval || result->nodesetval->nodeNr == 0) {
        return failWith(VANTOR_ERROR_TSL_NO_CERTIFICATES, kTag, "The trust list names no service certificate");
    }
    // Each file is a new one renamed over the name: a link planted under
    // that name is replaced, never followed, and a failed write leaves the
    // old file. The files of the list are synced to the disk together, not
    // one by one: a national list names thousands of services.
    ZelFileBatch files;
    std::vector<std::pair<std::string, std::string>> added;  // common name, path
    // The first certificate the system would not let us write, and why: a
    // list read but not stored is a failure of the call, not a skipped node.
    std::string unwritten;
    std::string unwrittenWhy;
    size_t unwrittenCount = 0;
    auto notWritten = [&](const std::string& commonName, const std::string& path, const ZelFileResult& result) {
        logNotStored(commonName, path);
        if (unwrittenCount++ == 0) {
            unwritten = path;
            unwrittenWhy = result.why();
        }
    };
    for (int i = 0; i < result->nodesetval->nodeNr; ++i) {
        std::unique_ptr<xmlChar, XmlCharFree> content(xmlNodeGetContent(result->nodesetval->nodeTab[i]));
        std::string text = content ? reinterpret_cast<const char*>(content.get()) : "";
        std::string commonName, path;
        if (!nameCertificate(text, caCertDir, commonName, path)) {
            logNotStored(commonName, path);
            continue;
        }
        g_logger.info(0, "load_tsl:certificate", "%s - %s", commonName.c_str(), path.c_str());
        if (ZelFileResult written = files.add(path, text.data(), text.size()); !written) {
            notWritten(commonName, path, written);
            continue;
        }
        added.emplace_back(commonName, path);
    }
    std::vector<ZelFileResult> stored = files.commit();
    for (size_t i = 0; i < stored.size(); ++i)
        if (!stored[i]) notWritten(added[i].first, added[i].second, stored[i]);
    if (unwrittenCount > 0)
        return failWith(VANTOR_ERROR_FILE_NOT_FOUND, kTag, "%s: cannot be written (%s)%s", unwritten.c_str(),
                        unwrittenWhy.c_str(),
                        unwrittenCount > 1
                            ? (", nor " + std::to_string(unwrittenCount - 1) + " more certificates of the list").c_str()
                            : "");
    return 0;
}

}  // namespace

uint32_t load_tsl(const char* url, const char* caCertDir) {
    try {
        if (!caCertDir || caCertDir[0] == '\0') {
            return failWith(VANTOR_ERROR_CACERT_DIR_NOT_SET, kTag, "The CA directory is not set");
        }
        // The certificates go into the directory: one that is not there (or
        // is no directory) is said before anything is downloaded.
        struct stat directory;
        const int statError = ::stat(caCertDir, &directory) != 0 ? errno : S_ISDIR(directory.st_mode) ? 0 : ENOTDIR;
        if (statError != 0)
            return failWith(VANTOR_ERROR_FILE_NOT_FOUND, kTag, "CA directory %s: cannot be written (%s)", caCertDir,
                            std::strerror(statError));
        // The list decides whom every later verification trusts, and its
        // own signature is not examined: it is taken only from a peer whose
        // certificate and host name TLS has verified.
        if (!startsWithHttps(url)) {
            return failWith(VANTOR_ERROR_TSL_DOWNLOAD, kTag, "The trust list is only fetched over https://");
        }
        ZelByteArray response;
        ZelFailureMark mark;
        if (HTTPRequest(ZelByteArray(), url, nullptr, response) != 0) {
            if (!mark.reported()) failWith(VANTOR_ERROR_TSL_DOWNLOAD, kTag, "The trust list cannot be downloaded");
            return VANTOR_ERROR_TSL_DOWNLOAD;
        }
        return storeCertificates(response, caCertDir);
    } catch (...) {
        return failWith(VANTOR_ERROR_TSL_DOWNLOAD, kTag, "The trust list cannot be loaded (%s)",
                        exceptionInWords().c_str());
    }
}
