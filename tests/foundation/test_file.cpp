// The replacing writer: content given in pieces lands whole and in order,
// the replaced file keeps its permission bits, and a write that cannot be
// made leaves nothing behind. The batch form does the same for many files,
// which take their names only when the batch is committed.
#include <gtest/gtest.h>

#include <cerrno>
#include <functional>
#include <string>
#include <vector>

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstring>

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
    ASSERT_TRUE(writeFileAtomically(path, pieces));
    EXPECT_EQ("head" + big + "tail", vt::readFile(path));
    struct stat st;
    ASSERT_EQ(0, ::stat(path.c_str(), &st));
    EXPECT_EQ(0640u, st.st_mode & 07777u);
    EXPECT_EQ(std::vector<std::string>{"out.bin"}, vt::listDir(dir.path()));

    // The one-buffer form is the same writer.
    ASSERT_TRUE(writeFileAtomically(path, "x", 1));
    EXPECT_EQ("x", vt::readFile(path));

    const ZelFileResult missing = writeFileAtomically(dir.file("missing/out.bin"), pieces);
    EXPECT_EQ(ENOENT, missing.error());
    EXPECT_EQ("No such file or directory", missing.why());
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
    EXPECT_EQ(ECANCELED, writeFileAtomically(path, pieces, check(false)).error());
    EXPECT_EQ("3456", seen);
    EXPECT_EQ("old", vt::readFile(path));
    EXPECT_EQ(std::vector<std::string>{"out.bin"}, vt::listDir(dir.path()));

    ASSERT_TRUE(writeFileAtomically(path, pieces, check(true)));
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
        ASSERT_TRUE(dropped.add(kept, "never", 5));
    }
    EXPECT_EQ("old", vt::readFile(kept));
    EXPECT_EQ((std::vector<std::string>{"kept.cer", "taken.cer"}), vt::listDir(dir.path()));

    ZelFileBatch batch;
    EXPECT_TRUE(batch.add(dir.file("a.cer"), "first a", 7));
    EXPECT_TRUE(batch.add(kept, "new", 3));
    EXPECT_EQ(ENOENT, batch.add(dir.file("missing/b.cer"), "b", 1).error());
    EXPECT_EQ("a directory, not a regular file", batch.add(dir.file("taken.cer"), "c", 1).why());
    EXPECT_TRUE(batch.add(dir.file("gone.cer"), "d", 1));
    EXPECT_TRUE(batch.add(dir.file("a.cer"), "second a", 8));
    // A name that turns into a directory before the commit fails alone.
    ASSERT_EQ(0, ::mkdir(dir.file("gone.cer").c_str(), 0755));
    ASSERT_EQ(0, ::mkdir(dir.file("gone.cer/inside").c_str(), 0755));
    EXPECT_EQ("old", vt::readFile(kept));
    EXPECT_FALSE(vt::fileExists(dir.file("a.cer")));

    std::vector<ZelFileResult> results = batch.commit();
    ASSERT_EQ(4u, results.size());
    EXPECT_TRUE(results[0]);
    EXPECT_TRUE(results[1]);
    EXPECT_EQ("a directory, not a regular file", results[2].why());  // the directory stays
    EXPECT_TRUE(results[3]);
    EXPECT_EQ("second a", vt::readFile(dir.file("a.cer")));
    EXPECT_EQ("new", vt::readFile(kept));
    struct stat st;
    ASSERT_EQ(0, ::stat(kept.c_str(), &st));
    EXPECT_EQ(0640u, st.st_mode & 07777u);
    EXPECT_EQ((std::vector<std::string>{"a.cer", "gone.cer", "kept.cer", "taken.cer"}), vt::listDir(dir.path()));
    EXPECT_TRUE(batch.commit().empty());

    // A batch larger than the files it keeps open (64): every file in place.
    vt::TempDir many;
    ZelFileBatch large;
    for (int i = 0; i < 150; ++i) ASSERT_TRUE(large.add(many.file(std::to_string(i) + ".cer"), "x", 1));
    EXPECT_TRUE(vt::listDir(many.path()).size() < 150);
    for (const ZelFileResult& r : large.commit()) EXPECT_TRUE(r) << r.why();
    const std::vector<std::string> names = vt::listDir(many.path());
    EXPECT_EQ(150u, names.size());
    for (const std::string& name : names) EXPECT_EQ(std::string::npos, name.find(".vantor-")) << name;
}

// The new file was made unnamed, and /proc, through which it would take its
// name, is gone before it is placed (a sandbox that hides /proc from a
// process already running): its bytes go to a named temporary instead, which
// takes the name. Run in a child process in a mount namespace of its own
// whose /proc becomes an empty tmpfs while the check reads the file back.
TEST(WriteFileAtomically, UnnamedFileThatCannotBeLinkedIsCopied) {
    vt::TempDir dir;
    int probe = ::open(dir.path().c_str(), O_TMPFILE | O_RDWR | O_CLOEXEC, 0600);
    if (probe < 0) GTEST_SKIP() << "the file system refuses O_TMPFILE: " << std::strerror(errno);
    ::close(probe);
    const std::string path = dir.file("out.bin"), why = dir.file("why");
    vt::writeFile(path, "old");
    ASSERT_EQ(0, ::chmod(path.c_str(), 0640));
    const std::string data(3 << 20, 'q');
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        std::string refused;
        const ZelFileResult written = writeFileAtomically(path, {{data.data(), data.size()}},
                                                          [&](uint64_t, const ZelFileReadAt&) {
                                                              refused = vt::hideProc();
                                                              return refused.empty();
                                                          });
        if (!refused.empty()) {
            vt::writeFile(why, refused);
            ::_exit(77);
        }
        if (!written) vt::writeFile(why, written.why());
        ::_exit(written ? 0 : 1);
    }
    int status = 0;
    ASSERT_EQ(child, ::waitpid(child, &status, 0));
    ASSERT_TRUE(WIFEXITED(status));
    if (WEXITSTATUS(status) == 77) GTEST_SKIP() << "no mount namespace without /proc here: " << vt::readFile(why);
    ASSERT_EQ(0, WEXITSTATUS(status)) << vt::readFile(why);
    EXPECT_EQ(data, vt::readFile(path));
    struct stat st;
    ASSERT_EQ(0, ::stat(path.c_str(), &st));
    EXPECT_EQ(0640u, st.st_mode & 07777u);
    EXPECT_EQ(std::vector<std::string>{"out.bin"}, vt::listDir(dir.path()));
}

}  // namespace
