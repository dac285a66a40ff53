// What pdfsig, the independent verifier of PDF signatures, says of a file.
#pragma once

#include <string>
#include <vector>

namespace vt {

// pdfsig's "Signature Validation" verdict of each signature of file, in
// its order (true: "Signature is Valid."), with the NSS database in the
// directory nssDir and no revocation checking. Empty for a file without
// signatures.
std::vector<bool> pdfsigValid(const std::string& nssDir, const std::string& file);

}  // namespace vt
