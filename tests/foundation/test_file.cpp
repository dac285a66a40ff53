// The replacing writer: content given in pieces lands whole and in order,
// the replaced file keeps its permission bits, and a write that cannot be
// made leaves nothing behind.
#include <gtest/gtest.h>

#include <cerrno>
#include <string>
#include <vector>

#include <sys/stat.h>

#include "foundation/ZelFile.h"
#include "support/test_support.h"

namespace {

TEST(WriteFileAtomically, PiecesReplaceTheFileWhole) {
    vt::TempDir dir;
    const std::string path = dir.file("out.bin");
    vt::writeFile(path, "the old content, longer than the new one would be if cut");
    ASSERT_EQ(0, ::chmod(path.c_str(), 0640));

    const std::string big(1 << 20, 'z');
    const std::vector<ZelFilePiece> pieces = {
        {"head", 4}, {"", 0}, {big.data(), big.size()}, {"tail", 4}};
    ASSERT_EQ(0, writeFileAtomically(path, pieces));
    EXPECT_EQ("head" + big + "tail", vt::readFile(path));
    struct stat st;
    ASSERT_EQ(0, ::stat(path.c_str(), &st));
    EXPECT_EQ(0640u, st.st_mode & 07777u);
    EXPECT_EQ(std::vector<std::string>{"out.bin"}, vt::listDir(dir.path()));

    // The one-buffer form is the same writer.
    ASSERT_EQ(0, writeFileAtomically(path, "x", 1));
    EXPECT_EQ("x", vt::readFile(path));

    EXPECT_EQ(ENOENT, writeFileAtomically(dir.file("missing/out.bin"), pieces));
    EXPECT_EQ(std::vector<std::string>{"out.bin"}, vt::listDir(dir.path()));
}

}  // namespace
