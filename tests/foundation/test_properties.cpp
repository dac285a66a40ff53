// String hashtable, text hash and properties files.
#include <gtest/gtest.h>

#include <cstring>
#include <map>
#include <set>
#include <string>
#include <vector>

#include <sys/stat.h>

#include "foundation/ZelLogger.h"
#include "foundation/ZelProperties.h"
#include "foundation/ZelStringTable.h"
#include "support/test_support.h"

namespace {

// Every key and value of a table, in enumeration order.
std::vector<std::pair<std::string, std::string>> entriesOf(ZelStringTable& t) {
    std::vector<std::pair<std::string, std::string>> out;
    const char* k = nullptr;
    const char* v = nullptr;
    ZelStringTable::Entry* e = t.getFirstEntry();
    while (e) {
        // getNextEntry reports the key and value of the entry it is given and returns the entry
        // after it, so the last entry is recorded before the loop sees null.
        e = t.getNextEntry(e, &k, &v);
        out.emplace_back(k, v);
    }
    return out;
}

std::string lookup(ZelStringTable& t, const char* key) {
    const char* k = key;
    const char* v = nullptr;
    // "<absent>" tells a missing key apart from one stored with an empty value.
    return t.get(k, v) ? std::string(v) : std::string("<absent>");
}

void put(ZelStringTable& t, const std::string& key, const std::string& value) {
    const char* k = key.c_str();
    const char* v = value.c_str();
    t.put(k, v);
}

// Clears the sign bit, then takes the remainder, so a hash of 0xFFFFFFC3 becomes 0x7FFFFFC3, which
// falls in bucket 87 of 100; the enumeration test depends on this matching the table's choice.
u32 bucketOf(const std::string& key, u32 capacity) { return (hashString(key.c_str()) & 0x7FFFFFFFu) % capacity; }

// Keeps the logger's settings of the process and restores them afterwards.
class LoggerGuard {
public:
    // Holds its own copy of the file name, so later setLogFile calls cannot change what the
    // destructor restores.
    LoggerGuard() : m_file(g_logger.getLogFile()), m_level(g_logger.getLevel()) {}
    ~LoggerGuard() {
        g_logger.setLogFile(m_file.c_str());
        g_logger.setLevel(m_level);
    }

private:
    std::string m_file;
    int m_level;
};

}  // namespace

TEST(HashString, ShortTextsUseEveryCharacterAndLongTextsASample) {
    EXPECT_EQ(hashString(""), 0u);
    EXPECT_EQ(hashString("A"), 65u);
    // Short texts fold every character as h * 37 + c: "ab" gives 97 * 37 + 98 = 3687.
    EXPECT_EQ(hashString("ab"), 97u * 37u + 98u);
    // Characters from 0x80 up count as negative numbers.
    EXPECT_EQ(hashString("\xC3"), 0xFFFFFFC3u);
    EXPECT_EQ(hashString("a\xFF"), 97u * 37u + 0xFFFFFFFFu);

    // 16 characters: step 2, so the characters at 0, 2, ..., 14 count.
    std::string s16 = "abcdefghijklmnop";
    u32 expected = 0;
    // Sixteen characters take step 16 / 8 = 2 and multiplier 39 instead of 37.
    for (size_t i = 0; i < 16; i += 2) expected = expected * 39u + static_cast<u32>(s16[i]);
    EXPECT_EQ(hashString(s16.c_str()), expected);
    std::string odd = s16;
    odd[1] = 'Z';
    odd[15] = 'Z';
    // Changing positions 1 and 15, which the sample skips, leaves the hash as it was.
    EXPECT_EQ(hashString(odd.c_str()), expected);
    std::string even = s16;
    even[14] = 'Z';
    EXPECT_NE(hashString(even.c_str()), expected);

    // 17 characters: step 2 as well, the last character (16) counts too.
    std::string s17 = s16 + "q";
    // 17 / 8 is still 2, so positions 0 to 16 count, nine characters, and 'q' is folded in last.
    EXPECT_EQ(hashString(s17.c_str()), expected * 39u + 'q');
}

TEST(HashString, SamplingStaysInsideTheTextForEveryLength) {
    // Each text sits in a block of exactly its size, so that the sanitizer
    // catches any read past the terminating zero.
    for (size_t n = 16; n <= 300; ++n) {
        std::vector<char> block(n + 1, 'x');
        block[n] = '\0';
        // Step n / 8 samples between 8 and 12 characters: n = 23 with step 2 uses 12, n = 24 with
        // step 3 uses 8, n = 300 with step 37 uses 9.
        size_t step = n / 8;
        u32 expected = 0;
        size_t used = 0;
        for (size_t i = 0; i < n; i += step, ++used) expected = expected * 39u + 'x';
        ASSERT_GE(used, 8u);
        ASSERT_LE(used, 12u);
        ASSERT_EQ(hashString(block.data()), expected) << "length " << n;
    }
}

TEST(StringTable, GrowsAtThresholdAndKeepsEveryEntry) {
    ZelStringTable t;
    // These numbers fit growth to capacity * 1.75 and a threshold of capacity * 0.75, both rounded
    // down: 100 to 175 (threshold 131), then 175 to 306 (threshold 229).
    EXPECT_EQ(t.getCapacity(), 100u);
    EXPECT_EQ(t.getThreshold(), 75u);
    for (int i = 0; i < 75; ++i) put(t, "key" + std::to_string(i), "value" + std::to_string(i));
    EXPECT_EQ(t.getCount(), 75u);
    EXPECT_EQ(t.getCapacity(), 100u);

    // The 76th entry goes past the threshold of 75, so the table grows.
    put(t, "key75", "value75");
    EXPECT_EQ(t.getCapacity(), 175u);
    EXPECT_EQ(t.getThreshold(), 131u);

    // Key 131 is the 132nd entry, one past 131, so the table grows a second time.
    for (int i = 76; i < 132; ++i) put(t, "key" + std::to_string(i), "value" + std::to_string(i));
    EXPECT_EQ(t.getCapacity(), 306u);
    EXPECT_EQ(t.getThreshold(), 229u);
    EXPECT_EQ(t.getCount(), 132u);
    for (int i = 0; i < 132; ++i) {
        std::string key = "key" + std::to_string(i);
        ASSERT_EQ(lookup(t, key.c_str()), "value" + std::to_string(i));
    }
    EXPECT_EQ(entriesOf(t).size(), 132u);
}

TEST(StringTable, ReplacingAValueKeepsCountAndCapacityAndCopiesTexts) {
    ZelStringTable t;
    // The count sits exactly at the threshold, so a replacement counted as a new entry would make
    // the capacity grow.
    for (int i = 0; i < 75; ++i) put(t, "k" + std::to_string(i), "v");
    char key[] = "k3";
    char value[] = "first";
    const char* k = key;
    const char* v = value;
    t.put(k, v);
    // The table keeps its own copies: changing the caller's texts changes nothing.
    std::strcpy(value, "xxxxx");
    EXPECT_EQ(lookup(t, "k3"), "first");
    put(t, "k3", "second");
    EXPECT_EQ(t.getCount(), 75u);
    EXPECT_EQ(t.getCapacity(), 100u);
    EXPECT_EQ(lookup(t, "k3"), "second");
    EXPECT_TRUE(t.containsKey("k3"));
    // Lookup is case-sensitive.
    EXPECT_FALSE(t.containsKey("K3"));
}

TEST(StringTable, EnumerationAndRemovalFollowBucketsAndChains) {
    // Three keys of one bucket and one key of a higher bucket.
    std::map<u32, std::vector<std::string>> byBucket;
    std::vector<std::string> chain;
    // Searches for three keys that share one bucket below 99, so that some bucket above it can
    // exist.
    for (int i = 0; chain.empty() && i < 100000; ++i) {
        std::string key = "n" + std::to_string(i);
        auto& keys = byBucket[bucketOf(key, 100)];
        keys.push_back(key);
        if (keys.size() == 3 && bucketOf(key, 100) < 99) chain = keys;
    }
    ASSERT_EQ(chain.size(), 3u);
    u32 low = bucketOf(chain[0], 100);
    std::string higher;
    for (auto& kv : byBucket) {
        // The map walks buckets in ascending order, so this keeps a key of the highest bucket
        // above low.
        if (kv.first > low) higher = kv.second.front();
    }
    ASSERT_FALSE(higher.empty());

    ZelStringTable t;
    put(t, chain[0], "1");
    put(t, chain[1], "2");
    put(t, chain[2], "3");
    put(t, higher, "h");
    auto order = entriesOf(t);
    ASSERT_EQ(order.size(), 4u);
    // Higher buckets are listed first, and inside a chain the newest key comes first.
    EXPECT_EQ(order[0].first, higher);
    EXPECT_EQ(order[1].first, chain[2]);
    EXPECT_EQ(order[2].first, chain[1]);
    EXPECT_EQ(order[3].first, chain[0]);

    // Remove the middle entry of the chain of three.
    const char* k = chain[1].c_str();
    EXPECT_TRUE(t.remove(k));
    // Removing the same key a second time reports false.
    EXPECT_FALSE(t.remove(k));
    EXPECT_EQ(t.getCount(), 3u);
    EXPECT_EQ(lookup(t, chain[0].c_str()), "1");
    EXPECT_EQ(lookup(t, chain[2].c_str()), "3");
    EXPECT_EQ(lookup(t, chain[1].c_str()), "<absent>");

    t.removeAll();
    EXPECT_EQ(t.getCount(), 0u);
    EXPECT_EQ(t.getFirstEntry(), nullptr);
    const char* nk = "x";
    const char* nv = "y";
    // A null entry yields a null key and a null value.
    EXPECT_EQ(t.getNextEntry(nullptr, &nk, &nv), nullptr);
    EXPECT_EQ(nk, nullptr);
    EXPECT_EQ(nv, nullptr);
}

TEST(Properties, LoadsKeysAndValuesAsWritten) {
    vt::TempDir dir;
    std::string path = dir.file("a.properties");
    vt::writeFile(path,
                  "# comment=1\n"
                  "[section=2]\n"
                  "\n"
                  "a=1\n"
                  "b = 2 \n"
                  "k=x=y\n"
                  "a=3\n"
                  "=lead=v\n"
                  "novalue\n"
                  "empty=\n"
                  "===\n"
                  "   \n"
                  "\n\n\n"
                  "last=no line feed");
    ZelProperties p;
    p.put("kept", "before");
    p.put("a", "before");
    // Load returns 0 on success and adds to the existing entries: "kept" stays, and the later
    // "a=3" replaces both the earlier "a=1" and the preset "before".
    ASSERT_EQ(p.load(path.c_str()), 0u);
    auto entries = entriesOf(*p.getTable());
    std::map<std::string, std::string> got(entries.begin(), entries.end());
    std::map<std::string, std::string> want = {
        {"a", "3"}, {"b ", " 2 "}, {"k", "x=y"}, {"lead", "v"}, {"kept", "before"}, {"last", "no line feed"}};
    EXPECT_EQ(got, want);
}

TEST(Properties, CarriageReturnBeforeLineFeedIsPartOfTheLineEnd) {
    vt::TempDir dir;
    std::string path = dir.file("crlf.properties");
    // Only a "\r\n" pair ends a line; a lone '\r' stays inside the value "a\rb".
    vt::writeFile(path, "# comment\r\n[section]\r\n\r\npath=/tmp/in.pdf\r\ninner=a\rb\r\nlast=z\r\n");
    ZelProperties p;
    ASSERT_EQ(p.load(path.c_str()), 0u);
    EXPECT_EQ(p.getTable()->getCount(), 3u);
    EXPECT_EQ(lookup(*p.getTable(), "path"), "/tmp/in.pdf");
    EXPECT_EQ(lookup(*p.getTable(), "inner"), "a\rb");
    EXPECT_EQ(lookup(*p.getTable(), "last"), "z");
}

TEST(Properties, MissingFileReturnsTwoWithOneErrorLine) {
    LoggerGuard guard;
    vt::TempDir dir;
    std::string log = dir.file("log.txt");
    g_logger.setLogFile(log.c_str());
    g_logger.setLevel(4);
    ZelProperties p;
    p.put("x", "1");
    // A missing file returns 2, leaves the table as it was and logs a single error line with code
    // 2.
    EXPECT_EQ(p.load(dir.file("missing.properties").c_str()), 2u);
    EXPECT_EQ(p.getTable()->getCount(), 1u);
    auto lines = vt::readLines(log);
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_NE(lines[0].find("], 1, 2, ZelProperties::load, " + dir.file("missing.properties") +
                            ": properties file cannot be read (No such file or directory)"),
              std::string::npos)
        << lines[0];
}

// Only a regular file is read: a FIFO without a writer would block the host
// and /dev/zero would never end a line. Each is refused as a file that cannot
// be opened, at once, saying why.
TEST(Properties, OnlyARegularFileIsRead) {
    LoggerGuard guard;
    vt::TempDir dir;
    std::string log = dir.file("log.txt");
    const std::string fifo = dir.file("fifo.properties");
    ASSERT_EQ(0, mkfifo(fifo.c_str(), 0600));
    // A directory is refused the same way as the FIFO and /dev/zero.
    for (const std::string& path : {fifo, std::string("/dev/zero"), dir.path()}) {
        SCOPED_TRACE(path);
        // The log is emptied each round, so the search sees only this path's lines.
        vt::writeFile(log, "");
        g_logger.setLogFile(log.c_str());
        g_logger.setLevel(2);
        ZelProperties p;
        EXPECT_EQ(p.load(path.c_str()), 2u);
        EXPECT_EQ(p.getTable()->getCount(), 0u);
        const std::string text = vt::readFile(log);
        // The failure's one error line, after the detail at warning level.
        EXPECT_NE(text.find("], 2, 0, readFile, Not a regular file: " + path), std::string::npos) << text;
        EXPECT_NE(text.find("], 1, 2, ZelProperties::load, " + path + ": properties file cannot be read"),
                  std::string::npos)
            << text;
    }
}

TEST(TextFileReader, SkipsEmptyLinesAndTerminatesEachLine) {
    vt::TempDir dir;
    std::string path = dir.file("lines.txt");
    // Lines holding only "\n" or "\r\n" are skipped, and the leading space of " two" is kept.
    vt::writeFile(path, "\n\none\n\r\n two\r\n\n");
    FILE* f = std::fopen(path.c_str(), "r");
    ASSERT_NE(f, nullptr);
    ZelTextFileReader reader(f);
    ZelByteArray line;
    ASSERT_EQ(reader.readLine(line), 0);
    // Length 4 for "one" counts the zero that readLine adds.
    ASSERT_EQ(line.getLength(), 4u);
    EXPECT_STREQ(reinterpret_cast<const char*>(line.getData()), "one");
    line.clear();
    ASSERT_EQ(reader.readLine(line), 0);
    EXPECT_STREQ(reinterpret_cast<const char*>(line.getData()), " two");
    line.clear();
    // At the end readLine returns -1 and adds nothing to the line.
    EXPECT_EQ(reader.readLine(line), -1);
    EXPECT_EQ(line.getLength(), 0u);
}
