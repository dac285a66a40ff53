/*
 * Runs pdfsig on a file and turns each "Signature Validation:" line it prints into one verdict, in
 * output order.
 */
#include "support/pdf_oracle.h"

#include <sstream>

#include "support/test_support.h"

namespace vt {

std::vector<bool> pdfsigValid(const std::string& nssDir, const std::string& file) {
    std::string out;
    // The exit code is ignored; a failed run simply yields no verdicts.
    run("pdfsig -nssdir " + shq("sql:" + nssDir) + " -no-ocsp " + shq(file) + " 2>&1", &out);
    std::vector<bool> verdicts;
    std::istringstream lines(out);
    for (std::string line; std::getline(lines, line);)
        if (line.find("Signature Validation:") != std::string::npos)
            verdicts.push_back(line.find("Signature is Valid.") != std::string::npos);
    return verdicts;
}

}  // namespace vt
