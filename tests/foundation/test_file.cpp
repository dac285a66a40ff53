// The replacing writer: content given in pieces lands whole and in order,
// the replaced file keeps its permission bits, and a write that cannot be
// made leaves nothing behind. The batch form does the same for many files,
// which take their names only when the batch is committed.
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

// The check sees the new file's own bytes before the rename; a refusal
// leaves the old file as it was and no temporary file behind.
TEST(WriteFileAtomically, CheckReadsTheNewFileBeforeTheRename) {
    vt::TempDir dir;
    const std::string path = dir.file("out.bin");
    vt::writeFile(path, "old");
    const std::vector<ZelFilePiece> pieces = {{"0123", 4}, {"456789", 6}};
    std::string seen;
    auto check = [&](bool answer) {
        return [&seen, answer](uint64_t size, const ZelFileReadAt& read) {
            char middle[4];
            char past[2];
            EXPECT_EQ(10u, size);
            EXPECT_FALSE(read(9, past, 2)) << "a read past the end";
            if (!read(3, middle, 4)) return false;
            seen.assign(middle, 4);
            return answer;
        };
    };
    EXPECT_EQ(ECANCELED, writeFileAtomically(path, pieces, check(false)));
    EXPECT_EQ("3456", seen);
    EXPECT_EQ("old", vt::readFile(path));
    EXPECT_EQ(std::vector<std::string>{"out.bin"}, vt::listDir(dir.path()));

    ASSERT_EQ(0, writeFileAtomically(path, pieces, check(true)));
    EXPECT_EQ("0123456789", vt::readFile(path));
}

// A batch: nothing changes before commit, then every file is in place (the
// last of a path wins), a file that cannot be written or renamed fails alone,
// and no temporary file stays behind, committed or dropped.
TEST(ZelFileBatch, FilesTakeTheirNamesOnCommitAndFailAlone) {
    vt::TempDir dir;
    const std::string kept = dir.file("kept.cer");
    vt::writeFile(kept, "old");
    ASSERT_EQ(0, ::chmod(kept.c_str(), 0640));
    ASSERT_EQ(0, ::mkdir(dir.file("taken.cer").c_str(), 0755));
    ASSERT_EQ(0, ::mkdir(dir.file("taken.cer/inside").c_str(), 0755));  // a name rename cannot replace

    {
        ZelFileBatch dropped;
        ASSERT_EQ(0, dropped.add(kept, "never", 5));
    }
    EXPECT_EQ("old", vt::readFile(kept));
    EXPECT_EQ((std::vector<std::string>{"kept.cer", "taken.cer"}), vt::listDir(dir.path()));

    ZelFileBatch batch;
    EXPECT_EQ(0, batch.add(dir.file("a.cer"), "first a", 7));
    EXPECT_EQ(0, batch.add(kept, "new", 3));
    EXPECT_EQ(ENOENT, batch.add(dir.file("missing/b.cer"), "b", 1));
    EXPECT_EQ(0, batch.add(dir.file("taken.cer"), "c", 1));
    EXPECT_EQ(0, batch.add(dir.file("a.cer"), "second a", 8));
    EXPECT_EQ("old", vt::readFile(kept));
    EXPECT_FALSE(vt::fileExists(dir.file("a.cer")));

    std::vector<int> results = batch.commit();
    ASSERT_EQ(4u, results.size());
    EXPECT_EQ(0, results[0]);
    EXPECT_EQ(0, results[1]);
    EXPECT_NE(0, results[2]);  // the directory stays
    EXPECT_EQ(0, results[3]);
    EXPECT_EQ("second a", vt::readFile(dir.file("a.cer")));
    EXPECT_EQ("new", vt::readFile(kept));
    struct stat st;
    ASSERT_EQ(0, ::stat(kept.c_str(), &st));
    EXPECT_EQ(0640u, st.st_mode & 07777u);
    EXPECT_EQ((std::vector<std::string>{"a.cer", "kept.cer", "taken.cer"}), vt::listDir(dir.path()));
    EXPECT_TRUE(batch.commit().empty());

    // A batch larger than the files it keeps open (64): every file in place.
    vt::TempDir many;
    ZelFileBatch large;
    for (int i = 0; i < 150; ++i) ASSERT_EQ(0, large.add(many.file(std::to_string(i) + ".cer"), "x", 1));
    EXPECT_TRUE(vt::listDir(many.path()).size() < 150);
    for (int r : large.commit()) EXPECT_EQ(0, r);
    const std::vector<std::string> names = vt::listDir(many.path());
    EXPECT_EQ(150u, names.size());
    for (const std::string& name : names) EXPECT_EQ(std::string::npos, name.find(".vantor-")) << name;
}

}  // namespace
