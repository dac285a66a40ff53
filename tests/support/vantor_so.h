// libvantor.so loaded with dlopen, as a host application loads it, with
// every exported function looked up by name.
#pragma once

#include <dlfcn.h>
#include <gtest/gtest.h>

#include <cstdio>
#include <memory>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

#include "support/test_support.h"
#include "vantor.h"

namespace vt {

// The exported functions, looked up by name in the loaded library.
struct Api {
    void* lib = nullptr;
    decltype(&vantor_set) set;
    decltype(&vantor_set_int) set_int;
    decltype(&vantor_set_string) set_string;
    decltype(&vantor_cleanup) cleanup;
    decltype(&vantor_sign_init) sign_init;
    decltype(&vantor_sign_set_string) sign_set_string;
    decltype(&vantor_sign_set_int) sign_set_int;
    decltype(&vantor_sign_sign) sign_sign;
    decltype(&vantor_sign_getcertificates) sign_getcertificates;
    decltype(&vantor_sign_freecertificates) sign_freecertificates;
    decltype(&vantor_sign_cleanup) sign_cleanup;
    decltype(&vantor_verify_init) verify_init;
    decltype(&vantor_verify_set_string) verify_set_string;
    decltype(&vantor_verify_set_int) verify_set_int;
    decltype(&vantor_verify_verify) verify_verify;
    decltype(&vantor_verify_cleanup_result) verify_cleanup_result;
    decltype(&vantor_verify_cleanup) verify_cleanup;
    decltype(&vantor_read_init) read_init;
    decltype(&vantor_read_set_string) read_set_string;
    decltype(&vantor_read_set_int) read_set_int;
    decltype(&vantor_read_read) read_read;
    decltype(&vantor_read_cleanup) read_cleanup;

    template <typename F>
    void bind(F& f, const char* name) {
        f = reinterpret_cast<F>(dlsym(lib, name));
        if (!f) throw std::runtime_error(std::string("missing export ") + name);
    }

    Api() {
        lib = dlopen(VANTOR_SO_PATH, RTLD_NOW | RTLD_LOCAL);
        if (!lib) throw std::runtime_error(dlerror());
        bind(set, "vantor_set");
        bind(set_int, "vantor_set_int");
        bind(set_string, "vantor_set_string");
        bind(cleanup, "vantor_cleanup");
        bind(sign_init, "vantor_sign_init");
        bind(sign_set_string, "vantor_sign_set_string");
        bind(sign_set_int, "vantor_sign_set_int");
        bind(sign_sign, "vantor_sign_sign");
        bind(sign_getcertificates, "vantor_sign_getcertificates");
        bind(sign_freecertificates, "vantor_sign_freecertificates");
        bind(sign_cleanup, "vantor_sign_cleanup");
        bind(verify_init, "vantor_verify_init");
        bind(verify_set_string, "vantor_verify_set_string");
        bind(verify_set_int, "vantor_verify_set_int");
        bind(verify_verify, "vantor_verify_verify");
        bind(verify_cleanup_result, "vantor_verify_cleanup_result");
        bind(verify_cleanup, "vantor_verify_cleanup");
        bind(read_init, "vantor_read_init");
        bind(read_set_string, "vantor_read_set_string");
        bind(read_set_int, "vantor_read_set_int");
        bind(read_read, "vantor_read_read");
        bind(read_cleanup, "vantor_read_cleanup");
    }
};

inline Api& api() {
    static Api a;
    return a;
}

// One verification through the loaded library: input of the file type, with
// the detached content plain and the report written to reportFile when
// given (its text in report). The result is released when this goes.
struct SoVerification {
    VerifyResult result{};
    uint32_t code = 0;
    std::string report;

    SoVerification(const std::string& input, int type, const std::string& plain = "",
                   const std::string& reportFile = "") {
        VerifyContext* ctx = api().verify_init();
        api().verify_set_string(ctx, VANTOR_OPT_INPUTFILE, input.c_str());
        api().verify_set_int(ctx, VANTOR_OPT_INPUTFILE_TYPE, type);
        if (!plain.empty()) api().verify_set_string(ctx, VANTOR_OPT_PLAINTEXT, plain.c_str());
        if (!reportFile.empty()) {
            std::remove(reportFile.c_str());
            api().verify_set_string(ctx, VANTOR_OPT_OUTPUTFILE, reportFile.c_str());
        }
        code = api().verify_verify(ctx, &result);
        api().verify_cleanup(ctx);
        if (!reportFile.empty() && fileExists(reportFile)) report = readFile(reportFile);
    }
    ~SoVerification() { api().verify_cleanup_result(&result); }
    SoVerification(const SoVerification&) = delete;
    SoVerification& operator=(const SoVerification&) = delete;

    // Records in the signer list; -1 without a list.
    int count() const { return result.signerList ? result.signerList->count : -1; }
    const SignerRecord& rec(int i) const { return result.signerList->records[i]; }
};

// The library's log at debug level (4) into path while this lives; then
// logging stops and the level returns to 1. The settings are process-wide.
class DebugLog {
public:
    explicit DebugLog(std::string path) : m_path(std::move(path)) {
        api().set_string(VANTOR_OPT_LOGFILE, m_path.c_str());
        api().set_int(VANTOR_OPT_LOGLEVEL, 4);
    }
    ~DebugLog() {
        api().set_string(VANTOR_OPT_LOGFILE, "");
        api().set_int(VANTOR_OPT_LOGLEVEL, 1);
    }
    DebugLog(const DebugLog&) = delete;
    DebugLog& operator=(const DebugLog&) = delete;
    const std::string& path() const { return m_path; }

private:
    std::string m_path;
};

// One line of the library's log without its time stamp: "level, code, tag,
// message".
struct LogLine {
    int level = 0;
    std::string code, tag, message;
};

inline LogLine parseLogLine(const std::string& line) {
    LogLine l;
    std::string rest = line.substr(line.find("], ") + 3);
    std::string* fields[] = {&l.code, &l.tag};
    size_t comma = rest.find(", ");
    l.level = std::stoi(rest.substr(0, comma));
    for (std::string* field : fields) {
        rest = comma == std::string::npos ? "" : rest.substr(comma + 2);
        comma = rest.find(", ");
        *field = rest.substr(0, comma);
    }
    l.message = comma == std::string::npos ? "" : rest.substr(comma + 2);
    return l;
}

// The lines of a log file written by DebugLog.
inline std::vector<LogLine> logLines(const std::string& path) {
    std::vector<LogLine> lines;
    for (const std::string& text : readLines(path)) lines.push_back(parseLogLine(text));
    return lines;
}

// One verification with the log at debug level into a fresh file at path.
inline std::unique_ptr<SoVerification> loggedVerification(const std::string& path, const std::string& input, int type,
                                                          const std::string& plain, const std::string& reportFile) {
    writeFile(path, "");
    DebugLog debug(path);
    return std::unique_ptr<SoVerification>(new SoVerification(input, type, plain, reportFile));
}

// The words of one verification: a line of the given level in the log at
// path whose message holds line (level 0: no error line at all), and
// reportWords within the report text.
inline void expectWords(const std::string& path, const std::string& report, int level, const std::string& line,
                        const std::string& reportWords) {
    bool found = line.empty();
    int errors = 0;
    for (const LogLine& l : logLines(path)) {
        if (l.level == 1) ++errors;
        if (!line.empty() && l.level == level && l.message.find(line) != std::string::npos) found = true;
    }
    EXPECT_TRUE(found) << "no line of level " << level << " with \"" << line << "\":\n" << readFile(path);
    if (level == 0) {
        EXPECT_EQ(errors, 0) << readFile(path);
    }
    EXPECT_NE(report.find(reportWords), std::string::npos) << reportWords << "\n" << report;
}

}  // namespace vt
