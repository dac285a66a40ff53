// Files of the test PKI read into library values.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "foundation/ZelByteArray.h"
#include "pki/CCertificate.h"
#include "support/test_support.h"

// Reads the whole file through vt::readBytes and copies its bytes into a ZelByteArray; the size is
// narrowed to u32, so the file must stay below 4 GiB.
inline ZelByteArray fileBytes(const std::string& path) {
    std::vector<unsigned char> b = vt::readBytes(path);
    return ZelByteArray(b.data(), static_cast<u32>(b.size()));
}

// Parses the file's bytes with CCertificate::createCertificate; the unique_ptr takes the returned
// pointer and deletes it when the caller drops the result.
inline std::unique_ptr<CCertificate> loadCert(const std::string& path) {
    return std::unique_ptr<CCertificate>(CCertificate::createCertificate(fileBytes(path)));
}
