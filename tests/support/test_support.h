// Helpers shared by the tests: scratch directories, files and commands.
#pragma once

#include <string>
#include <vector>

namespace vt {

// A fresh directory under the system temp dir, removed when destroyed.
class TempDir {
public:
    TempDir();
    ~TempDir();
    TempDir(const TempDir&) = delete;
    TempDir& operator=(const TempDir&) = delete;
    const std::string& path() const { return m_path; }
    std::string file(const std::string& name) const { return m_path + "/" + name; }

private:
    std::string m_path;
};

std::string readFile(const std::string& path);
std::vector<unsigned char> readBytes(const std::string& path);
void writeFile(const std::string& path, const std::string& data);
bool fileExists(const std::string& path);

// Runs a shell command; returns its exit status and, when given, its stdout.
int run(const std::string& command, std::string* output = nullptr);

// Quotes a text for a POSIX shell.
std::string shq(const std::string& s);

std::vector<std::string> readLines(const std::string& path);
// The last line of the file that holds text; "" when none does.
std::string lastLineWith(const std::string& path, const std::string& text);

// The names in a directory, "." and ".." left out, sorted; empty when it
// cannot be opened.
std::vector<std::string> listDir(const std::string& path);

// The DER value der with element (one DER value) appended to the content of
// the constructed value reached by path (child positions from der itself;
// empty: der), every enclosing length re-encoded: a value with one element
// more than its ASN.1 type holds. Definite lengths only.
std::string withElementInside(const std::string& der, const std::vector<int>& path, const std::string& element);
// One DER value: tag, the length of content, content.
std::string derValue(char tag, const std::string& content);

// A port on 127.0.0.1 where nothing listens (bound by the OS, then closed).
int closedPort();

// Writes a PDF of one blank page and no form, made by pikepdf (Debian's
// python3-pikepdf); throws std::runtime_error when it cannot.
void writeBlankPdf(const std::string& path);

// Moves the calling process, which must have one thread (a child just
// forked), into a new user and mount namespace where /proc is an empty
// tmpfs, as `unshare -rm` then `mount -t tmpfs none /proc` do: what a
// sandbox without /proc looks like. "" when done, else the step refused and
// the system's reason.
std::string hideProc();

}  // namespace vt
