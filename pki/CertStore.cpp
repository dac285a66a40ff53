#include "pki/CertStore.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <exception>
#include <map>
#include <memory>
#include <mutex>
#include <new>
#include <set>
#include <shared_mutex>
#include <string>
#include <utility>
#include <vector>

#include "foundation/ZelLogger.h"
#include "foundation/ZelStringTable.h"

namespace {

struct Entry {
    std::unique_ptr<CCertificate> cert;
    u32 hash;       // hashString of the subject text when added
    u32 sequence;   // order of addition
    ZelByteArray der;
    // Empty when the certificate may issue others (mayIssueCertificates);
    // else why it may not, and its subject text and serial for the warning.
    std::string notIssuer;
    std::string subject;
    std::string serial;
};

// Name key -> the certificates of that subject, in order of addition.
std::map<std::string, std::vector<Entry>> g_store;
u32 g_sequence = 0;
// Lookups share it; adding and emptying take it alone. The certificates
// themselves are only read once stored, and live until Cleanup.
std::shared_mutex g_storeLock;

const u32 kMaxDepth = 16;
const off_t kMaxFileSize = 1 << 20;
const u32 kPiece = 1000;

void appendWithLength(std::string& out, const CASN1Content& bytes) {
    u32 n = bytes.getLength();
    for (int shift = 24; shift >= 0; shift -= 8) out.push_back(static_cast<char>((n >> shift) & 0xFF));
    out.append(reinterpret_cast<const char*>(bytes.getData()), n);
}

std::string textOf(const CName& name) {
    ZelByteArray text;
    name.getNameAsString(text);
    return std::string(reinterpret_cast<const char*>(text.getData()));
}

// keyIdentifier [0] of the authorityKeyIdentifier extension (RFC 5280
// §4.2.1.1); empty when absent or unreadable.
ZelByteArray authorityKeyIdentifier(const CCertificate& cert) {
    try {
        CASN1Sequence aki = cert.getAuthorityKeyIdentifier();
        for (u32 i = 0; i < aki.getCount(); ++i) {
            CASN1Object field = aki.elementAt(i);
            if (field.getTag() == 0x80) return ZelByteArray(field.value.getData(), field.value.getLength());
        }
    } catch (...) {
    }
    return ZelByteArray();
}

// The reason a file's bytes are not a certificate, in words.
std::string refusalOf(std::exception_ptr failure) {
    try {
        std::rethrow_exception(failure);
    } catch (int code) {
        if (code == ZEL_ERROR_BAD_ENCODING) return "not a certificate in DER, base64 or PEM form";
        return "not a certificate (error " + std::to_string(code) + ")";
    } catch (const CASN1ObjectNotFoundException&) {
        return "a certificate cut short";
    } catch (const CASN1Exception& e) {
        return std::string("a damaged certificate: ") + e.getMessage();
    } catch (const std::bad_alloc&) {
        return "out of memory";
    } catch (...) {
        return "cannot be read";
    }
}

// The labels of the PEM blocks of a text ("CERTIFICATE", "X509 CRL", ...),
// in order (RFC 7468 §2).
std::vector<std::string> pemLabels(const ZelByteArray& bytes) {
    static const std::string begin = "-----BEGIN ";
    const std::string text(reinterpret_cast<const char*>(bytes.getData()), bytes.getLength());
    std::vector<std::string> labels;
    for (size_t at = text.find(begin); at != std::string::npos; at = text.find(begin, at + begin.size())) {
        const size_t start = at + begin.size();
        const size_t end = text.find("-----", start);
        if (end == std::string::npos) break;
        labels.push_back(text.substr(start, end - start));
    }
    return labels;
}

// RFC 7468 §5.1: "CERTIFICATE"; "X509 CERTIFICATE" and OpenSSL's
// "TRUSTED CERTIFICATE" hold one too.
bool isCertificateLabel(const std::string& label) {
    return label == "CERTIFICATE" || label == "X509 CERTIFICATE" || label == "TRUSTED CERTIFICATE";
}

bool verifies(const CCertificate& cert, const CCertificate& issuer) {
    try {
        return cert.verifySignature(issuer);
    } catch (...) {
        return false;
    }
}

// Reads a regular file whole, in pieces of kPiece bytes. False when it cannot
// be opened, is not a regular file (checked on the open descriptor, so a
// FIFO swapped in after the directory listing never blocks) or is too large.
bool readRegularFile(const std::string& path, ZelByteArray& out) {
    int fd = open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) return false;
    struct stat st;
    bool regular = fstat(fd, &st) == 0 && S_ISREG(st.st_mode);
    bool ok = regular && st.st_size <= kMaxFileSize;
    if (regular && !ok)
        g_logger.warning(0, "CertStore::LoadDirectory", "skipped, larger than %ld bytes: %s",
                         static_cast<long>(kMaxFileSize), path.c_str());
    u8 piece[kPiece];
    while (ok) {
        ssize_t n = read(fd, piece, sizeof piece);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) ok = false;
        if (n <= 0) break;
        if (out.getLength() + static_cast<u32>(n) > static_cast<u32>(kMaxFileSize)) {
            ok = false;  // grew after the check
            break;
        }
        out.append(piece, static_cast<u32>(n));
    }
    close(fd);
    return ok;
}

struct Walk {
    std::set<std::pair<dev_t, ino_t>> visited;
    ZelByteArray buffer;

    u32 load(const std::string& directory, u32 depth) {
        DIR* dir = opendir(directory.c_str());
        if (!dir) return static_cast<u32>(errno);
        struct stat self;
        if (fstat(dirfd(dir), &self) == 0) visited.insert({self.st_dev, self.st_ino});

        std::vector<std::string> names;
        errno = 0;
        while (struct dirent* e = readdir(dir)) {
            std::string name(e->d_name);
            if (name != "." && name != "..") names.push_back(name);
        }
        closedir(dir);
        // Byte order, so that which of two files wins does not depend on the
        // file system.
        std::sort(names.begin(), names.end());

        u32 result = 0;
        for (const std::string& name : names) {
            std::string path = directory + "/" + name;
            struct stat st;
            if (stat(path.c_str(), &st) != 0) continue;  // broken link, vanished
            if (S_ISDIR(st.st_mode)) {
                if (visited.count({st.st_dev, st.st_ino}) != 0) {
                    g_logger.warning(0, "CertStore::LoadDirectory", "directory reached twice, skipped: %s",
                                     path.c_str());
                    continue;
                }
                if (depth + 1 > kMaxDepth) {
                    g_logger.warning(0, "CertStore::LoadDirectory", "directory too deep, skipped: %s",
                                     path.c_str());
                    continue;
                }
                result = load(path, depth + 1);
            } else if (S_ISREG(st.st_mode)) {
                buffer.clear();
                if (readRegularFile(path, buffer)) CertStore::AddCertificate(buffer, path.c_str());
            }
        }
        return result;
    }
};

}  // namespace

std::string CertStore::nameKey(const CName& name) {
    std::string key;
    for (u32 i = 0; i < name.getCount(); ++i) {
        CASN1SetOf rdn(name.elementAt(i));
        CASN1Sequence pair(rdn.elementAt(0));
        appendWithLength(key, pair.elementAt(0).value);
        appendWithLength(key, pair.elementAt(1).value);
    }
    return key;
}

u32 CertStore::LoadDirectory(const char* directory) {
    if (!directory) return static_cast<u32>(ENOENT);
    Walk walk;
    return walk.load(directory, 0);
}

void CertStore::AddCertificate(const ZelByteArray& bytes, const char* source) {
    g_logger.debug(0, "--> CertStore::AddCertificate", "%s", "");
    try {
        // A PEM file whose first block is not a certificate (a CRL, a key)
        // is refused by its label rather than read as one.
        const std::vector<std::string> labels = pemLabels(bytes);
        if (!labels.empty() && !isCertificateLabel(labels.front())) {
            g_logger.error(0, "CertStore::AddCertificate Exception", "%s: a PEM \"%s\" block, not a certificate",
                           source ? source : "certificate", labels.front().c_str());
            g_logger.debug(0, "<-- CertStore::AddCertificate", "%s", "");
            return;
        }
        std::unique_ptr<CCertificate> cert(CCertificate::createCertificate(bytes));
        CName subject = cert->getSubject();
        std::string text = textOf(subject);
        g_logger.debug(0, "CertStore::AddCertificate", "subject: %s", text.c_str());
        std::string key = nameKey(subject);
        ZelByteArray der;
        cert->toByteArray(der);

        std::unique_lock<std::shared_mutex> adding(g_storeLock);
        std::vector<Entry>& entries = g_store[key];
        bool known = std::any_of(entries.begin(), entries.end(), [&](const Entry& e) { return e.der == der; });
        std::string notIssuer;
        if (cert->mayIssueCertificates(notIssuer)) notIssuer.clear();
        CASN1Integer serialNumber = cert->getSerialNumber();
        ZelByteArray serialBytes(serialNumber.value.getData(), serialNumber.value.getLength());
        std::string serial = serialBytes.toHexString();
        if (!known)
            entries.push_back(Entry{std::move(cert), hashString(text.c_str()), ++g_sequence, std::move(der),
                                    std::move(notIssuer), text, std::move(serial)});
        else g_logger.debug(0, "CertStore::AddCertificate", "%s", "already stored");
        const u32 unread = static_cast<u32>(std::count_if(labels.begin(), labels.end(), isCertificateLabel));
        if (unread > 1)
            g_logger.warning(0, "CertStore::AddCertificate",
                             "%s: %u more certificate(s) in the file not read (one certificate per file)",
                             source ? source : "certificate", unread - 1);
        // A DER file holds one value; bytes after it (a second certificate
        // of a bundle) are not read.
        if (labels.empty() && bytes.getData()[0] == 0x30) {
            ZelBufferedReader reader(bytes.getData(), bytes.getLength());
            CASN1Object first(reader);
            if (reader.remaining() != 0)
                g_logger.warning(0, "CertStore::AddCertificate",
                                 "%s: %u byte(s) after the certificate not read (one certificate per file)",
                                 source ? source : "certificate", reader.remaining());
        }
    } catch (...) {
        const std::string reason = refusalOf(std::current_exception());
        if (source) g_logger.error(0, "CertStore::AddCertificate Exception", "%s: %s", source, reason.c_str());
        else g_logger.error(0, "CertStore::AddCertificate Exception", "%s", reason.c_str());
    }
    g_logger.debug(0, "<-- CertStore::AddCertificate", "%s", "");
}

CCertificate* CertStore::getCertificate(u32 key) {
    std::shared_lock<std::shared_mutex> reading(g_storeLock);
    const Entry* best = nullptr;
    for (const auto& name : g_store) {
        for (const Entry& e : name.second) {
            if (e.hash == key && (!best || e.sequence > best->sequence)) best = &e;
        }
    }
    return best ? best->cert.get() : nullptr;
}

CCertificate* CertStore::getCertificate(const CName& subject) {
    try {
        const std::string key = nameKey(subject);
        std::shared_lock<std::shared_mutex> reading(g_storeLock);
        auto it = g_store.find(key);
        if (it == g_store.end() || it->second.empty()) return nullptr;
        return it->second.back().cert.get();
    } catch (...) {
        return nullptr;
    }
}

CCertificate* CertStore::findIssuer(const CCertificate& cert, bool* signatureOk) {
    if (signatureOk) *signatureOk = false;
    std::string key;
    try {
        key = nameKey(cert.getIssuer());
    } catch (...) {
        return nullptr;
    }
    std::shared_lock<std::shared_mutex> reading(g_storeLock);
    auto it = g_store.find(key);
    if (it == g_store.end()) return nullptr;
    // RFC 5280 §6.1.4 (k), (n): only a CA certificate whose key may sign
    // certificates issues; the others of that name are passed over.
    std::vector<const Entry*> candidates;
    for (const Entry& e : it->second) {
        if (e.notIssuer.empty()) {
            candidates.push_back(&e);
            continue;
        }
        g_logger.warning(0, "CertStore::findIssuer",
                         "CA directory certificate \"%s\" (serial %s) passed over as issuer of \"%s\": %s",
                         e.subject.c_str(), e.serial.c_str(), textOf(cert.getSubject()).c_str(),
                         e.notIssuer.c_str());
    }
    if (candidates.empty()) return nullptr;

    for (auto e = candidates.rbegin(); e != candidates.rend(); ++e) {
        if (verifies(cert, *(*e)->cert)) {
            if (signatureOk) *signatureOk = true;
            return (*e)->cert.get();
        }
    }
    ZelByteArray aki = authorityKeyIdentifier(cert);
    if (aki.getLength() > 0) {
        for (auto e = candidates.rbegin(); e != candidates.rend(); ++e) {
            if ((*e)->cert->getSubjectKeyIdentifier() == aki) return (*e)->cert.get();
        }
    }
    return candidates.back()->cert.get();
}

CCertificate* CertStore::findAnchor(const CCertificate& cert, bool* signatureOk) {
    try {
        const std::string key = nameKey(cert.getSubject());
        std::shared_lock<std::shared_mutex> reading(g_storeLock);
        auto it = g_store.find(key);
        if (it != g_store.end()) {
            // Compared where the certificate lies: a copy of its DER per
            // signature verified would cost its size each time.
            for (const Entry& e : it->second) {
                if (!cert.encodes(e.der.getData(), e.der.getLength())) continue;
                if (signatureOk) *signatureOk = true;
                return e.cert.get();
            }
        }
    } catch (...) {
        // A subject that cannot be read names no stored certificate.
    }
    return findIssuer(cert, signatureOk);
}

bool CertStore::isEmpty() { return getCount() == 0; }

u32 CertStore::getCount() {
    std::shared_lock<std::shared_mutex> reading(g_storeLock);
    u32 n = 0;
    for (const auto& name : g_store) n += static_cast<u32>(name.second.size());
    return n;
}

void CertStore::Cleanup() {
    std::unique_lock<std::shared_mutex> emptying(g_storeLock);
    for (auto& name : g_store) {
        for (Entry& e : name.second) {
            try {
                e.cert.reset();
            } catch (...) {
            }
        }
    }
    g_store.clear();
}
