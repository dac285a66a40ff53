#include <gtest/gtest.h>

#include <atomic>
#include <clocale>
#include <cstdio>
#include <regex>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "foundation/ZelLogger.h"
#include "support/test_support.h"

namespace {

class LoggerTest : public ::testing::Test {
protected:
    void SetUp() override { path = dir.file("log.txt"); }
    vt::TempDir dir;
    std::string path;
    ZelLogger logger;
};

TEST_F(LoggerTest, LevelFiltersMessages) {
    struct Case {
        int level;
        int expectLines;  // of one error, warning, info and debug message
    } cases[] = {{0, 0}, {-3, 0}, {1, 1}, {2, 2}, {3, 3}, {4, 4}, {9, 4}};
    for (const Case& c : cases) {
        vt::TempDir d;
        std::string p = d.file("l.txt");
        ZelLogger l;
        l.setLogFile(p.c_str());
        l.setLevel(c.level);
        l.error(1, "t", "e");
        l.warning(2, "t", "w");
        l.info(3, "t", "i");
        l.debug(4, "t", "d");
        EXPECT_EQ(static_cast<int>(vt::readLines(p).size()), c.expectLines) << "level " << c.level;
    }
}

TEST_F(LoggerTest, DefaultIsErrorsOnlyAndNoFileMeansNothing) {
    logger.error(0, "t", "dropped: no file yet");
    EXPECT_FALSE(vt::fileExists(path));
    logger.setLogFile(path.c_str());
    logger.warning(0, "t", "not at level 1");
    EXPECT_FALSE(vt::fileExists(path));
    logger.error(0, "t", "kept");
    EXPECT_EQ(vt::readLines(path).size(), 1u);
    logger.setLogFile("");
    logger.error(0, "t", "dropped again");
    EXPECT_EQ(vt::readLines(path).size(), 1u);
}

TEST_F(LoggerTest, LineFormat) {
    // Day and month names stay English whatever the locale says.
    std::setlocale(LC_ALL, "");
    logger.setLogFile(path.c_str());
    logger.setLevel(4);
    logger.debug(0x30, "CCryptoki::OpenSession", "No slot available");
    logger.error(0, "tag", "%s %d", "zero", 0);
    logger.error(static_cast<int>(0x84000001u), "tag", "big");
    logger.error(-1, "tag", "minus one");
    logger.error(0, "tag", nullptr);
    auto lines = vt::readLines(path);
    ASSERT_EQ(lines.size(), 5u);
    std::regex stamp(R"(^\[(Sun|Mon|Tue|Wed|Thu|Fri|Sat) (Jan|Feb|Mar|Apr|May|Jun|Jul|Aug|Sep|Oct|Nov|Dec) [ 123][0-9] [0-2][0-9]:[0-5][0-9]:[0-6][0-9] [0-9]{4}\], )");
    for (const auto& l : lines) EXPECT_TRUE(std::regex_search(l, stamp)) << l;
    auto rest = [&](size_t i) { return lines[i].substr(lines[i].find("], ") + 3); };
    EXPECT_EQ(rest(0), "4, 30, CCryptoki::OpenSession, No slot available");
    EXPECT_EQ(rest(1), "1, 0, tag, zero 0");
    EXPECT_EQ(rest(2), "1, 84000001, tag, big");
    EXPECT_EQ(rest(3), "1, FFFFFFFF, tag, minus one");
    EXPECT_EQ(rest(4), "1, 0, tag, ");
    // Every line ends in a plain newline and nothing else.
    std::string raw = vt::readFile(path);
    EXPECT_EQ(raw.back(), '\n');
    EXPECT_EQ(raw.find('\r'), std::string::npos);
    EXPECT_EQ(raw.find('%'), std::string::npos);
}

// One message, one line, for every reader: control characters in a message
// or a tag (text from certificates, file names, server replies), the other
// characters that readers take for line ends (U+0085, U+2028, U+2029) and
// bytes that are not UTF-8 are written as visible escapes, so no text can
// end a line early or forge the next one. The backslash is escaped too, so
// that an escaped line break and the literal text "\n" stay apart. Other
// UTF-8 passes unchanged.
TEST_F(LoggerTest, LineBreakingCharactersAreEscaped) {
    logger.setLogFile(path.c_str());
    struct Case {
        std::string message;
        const char* written;
    } cases[] = {
        {"Line\n[Mon Jan  1 00:00:00 2026], 1, 0, forged, line",
         "Line\\n[Mon Jan  1 00:00:00 2026], 1, 0, forged, line"},
        {"cr\rlf\r\n", "cr\\rlf\\r\\n"},
        {"tab\tbell\aesc\x1b[31mdel\x7f", "tab\\tbell\\x07esc\\x1B[31mdel\\x7F"},
        {"Citt\xc3\xa0 \xe2\x82\xac \xf0\x9f\x94\x8f", "Citt\xc3\xa0 \xe2\x82\xac \xf0\x9f\x94\x8f"},
        // A literal backslash-n and a real line break read differently.
        {"C:\\dir\\new \\n", "C:\\\\dir\\\\new \\\\n"},
        {"ls\xe2\x80\xa8ps\xe2\x80\xa9nel\xc2\x85" "c1\xc2\x9f", "ls\\u2028ps\\u2029nel\\u0085c1\\u009F"},
        // Bytes that are not UTF-8: raw NEL, 0xFF, a stray continuation
        // byte, an overlong slash, an encoded surrogate, a cut sequence.
        {"nel\x85" "ff\xff\xbf/\xc0\xaf/\xed\xa0\x80/\xe2\x80",
         "nel\\x85ff\\xFF\\xBF/\\xC0\\xAF/\\xED\\xA0\\x80/\\xE2\\x80"},
    };
    for (const Case& c : cases) logger.error(0, "t", "%s", c.message.c_str());
    logger.error(0, "tag\nwith\xe2\x80\xa8" "break", "%s", "m");
    auto lines = vt::readLines(path);
    const size_t n = sizeof cases / sizeof cases[0];
    ASSERT_EQ(lines.size(), n + 1);
    for (size_t i = 0; i < n; ++i) {
        SCOPED_TRACE(i);
        EXPECT_EQ(lines[i].substr(lines[i].find(", t, ") + 5), cases[i].written);
    }
    EXPECT_NE(lines[n].find(", tag\\nwith\\u2028break, m"), std::string::npos) << lines[n];
}

TEST_F(LoggerTest, LongMessagesAndPathsAreCut) {
    logger.setLogFile(path.c_str());
    std::string big(5000, 'x');
    logger.error(0, "t", "%s", big.c_str());
    auto lines = vt::readLines(path);
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_EQ(lines[0].size() - (lines[0].find("t, ") + 3), 1999u);

    std::string longPath(400, 'p');
    logger.setLogFile(longPath.c_str());
    EXPECT_EQ(std::string(logger.getLogFile()).size(), 259u);
}

// A log file that cannot be written loses the message: the call returns,
// nothing is created or changed anywhere, and the logger keeps working once
// it is given a file it can write.
TEST_F(LoggerTest, UnwritableFileIsSilent) {
    const std::string existing = dir.file("existing.txt");
    vt::writeFile(existing, "kept\n");
    const std::string subdir = dir.file("subdir");
    ASSERT_EQ(vt::run("mkdir " + vt::shq(subdir)), 0);
    const std::string targets[] = {
        dir.file("missing/dir/log.txt"),  // a parent that does not exist
        subdir,                            // a directory
        existing + "/log.txt",            // a parent that is a file
    };
    const std::vector<std::string> before = vt::listDir(dir.path());
    for (const std::string& target : targets) {
        SCOPED_TRACE(target);
        logger.setLogFile(target.c_str());
        logger.setLevel(4);
        logger.error(0x84000001, "t", "nowhere to go %s", "at all");
        logger.debug(0, "t", "nor this");
        EXPECT_EQ(vt::listDir(dir.path()), before);
        EXPECT_TRUE(vt::listDir(subdir).empty());
        EXPECT_EQ(vt::readFile(existing), "kept\n");
    }
    logger.setLogFile(path.c_str());
    logger.error(0, "t", "written again");
    ASSERT_EQ(vt::readLines(path).size(), 1u);
    EXPECT_NE(vt::readLines(path)[0].find(", t, written again"), std::string::npos);
}

// Threads logging at once: every message reaches the file whole, on a line
// of its own, with its own code, tag and text. The messages are longer than
// a stdio buffer once escaped, so a line written in pieces could interleave
// with another thread's, and each thread's text must not be overwritten by
// another's while it is formatted.
TEST_F(LoggerTest, ThreadsLoggingAtOnceKeepEveryLineWhole) {
    const int kThreads = 8, kMessages = 300;
    const std::string payload(1900, '\x01');
    logger.setLogFile(path.c_str());
    logger.setLevel(4);
    std::atomic<int> ready{0};
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t) {
        threads.emplace_back([&, t] {
            const std::string tag = "thread-" + std::to_string(t);
            ++ready;
            while (ready.load() < kThreads) std::this_thread::yield();
            for (int i = 0; i < kMessages; ++i)
                logger.info(t * 100000 + i, tag.c_str(), "%02d:%04d:%s:end-%02d-%04d", t, i, payload.c_str(), t, i);
        });
    }
    for (std::thread& thread : threads) thread.join();

    const std::vector<std::string> lines = vt::readLines(path);
    ASSERT_EQ(lines.size(), static_cast<size_t>(kThreads * kMessages));
    std::set<int> seen;
    size_t bodySize = 0;  // what follows the head: the same for every line
    for (const std::string& line : lines) {
        SCOPED_TRACE(line.substr(0, 100));
        // The head "[time], 3, code, thread-t, tt:iiii:" and the tail
        // ":end-tt-iiii" must name the same message.
        char when[25] = {};
        unsigned code = 0;
        int t = -1, headT = -1, i = -1, tailT = -2, tailI = -2, used = 0;
        ASSERT_EQ(5, std::sscanf(line.c_str(), "[%24c], 3, %X, thread-%d, %d:%d:%n", when, &code, &t, &headT, &i,
                                 &used));
        ASSERT_GT(used, 0);
        ASSERT_GT(line.size(), 12u);
        ASSERT_EQ(std::sscanf(line.c_str() + line.size() - 12, ":end-%d-%d", &tailT, &tailI), 2);
        EXPECT_EQ(code, static_cast<unsigned>(t * 100000 + i));
        EXPECT_EQ(headT, t);
        EXPECT_EQ(tailT, t);
        EXPECT_EQ(tailI, i);
        if (bodySize == 0) bodySize = line.size() - used;
        EXPECT_EQ(line.size() - used, bodySize);
        seen.insert(t * 100000 + i);
    }
    EXPECT_EQ(seen.size(), static_cast<size_t>(kThreads * kMessages));
}

}  // namespace
