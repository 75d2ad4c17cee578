// The IP filter: the wildcard matcher, the entry test of the filter dialog, the list and its file.
#include <gtest/gtest.h>

#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>

#include "policy/DataLines.h"
#include "policy/IPFilter.h"
#include "policy/Masks.h"
#include "support/FakeView.h"
#include "support/TestUtil.h"

namespace vantry::test {
namespace {

namespace fs = std::filesystem;

TEST(MaskTest, WholeTextMatchesWithStarsAndQuestionMarks) {
    const struct {
        const char* pattern;
        const char* text;
        bool matches;
    } cases[] = {
        {"192.168.1.*", "192.168.1.7", true},
        {"192.168.1.*", "192.168.1.255", true},
        {"192.168.1.*", "192.168.10.7", false},
        {"192.168.1.*", "192.168.1.", true},  // the empty run
        {"10.0.0.?", "10.0.0.5", true},
        {"10.0.0.?", "10.0.0.15", false},
        {"10.0.0.?", "10.0.0.", false},  // "?" is exactly one
        {"10.*.1", "10.0.0.1", true},    // a star spans dots
        {"10.*.1", "10.200.1", true},
        {"10.*.1", "10.200.2", false},
        {"*", "Not known yet", true},
        {"*", "", true},
        {"*.*.*.*", "Not known yet", false},
        {"*.*.*.*", "Not known", false},
        {"*.*.*.*", "...", true},
        {"10.0.?.1?", "10.0.3.12", true},
        {"10.0.?.1?", "10.0.3.1", false},
        {"abc", "ABC", false},  // letter case counts
        {"", "", true},
        {"", "x", false},
        {"a*b*c", "aXbYbZc", true},  // the last star backs up
        {"a*b*c", "aXbYbZ", false},
        {"*a", "aaaa", true},
        {"**?", "x", true},
        {"1.2.3.4", "1.2.3.4", true},
        {"1.2.3.4", "1.2.3.45", false},  // the whole text
        {"1.2.3.4", "01.2.3.4", false},
    };
    for (const auto& c : cases)
        EXPECT_EQ(TMask(c.pattern).Matches(c.text), c.matches) << c.pattern << " vs " << c.text;
}

TEST(MaskTest, ManyStarsOverALongTextStayQuick) {
    // Backing up to the last star only: a pattern that cannot match fails in linear-ish time.
    const std::string text(20000, 'a');
    EXPECT_FALSE(TMask("*a*a*a*a*a*a*a*a*b").Matches(text));
    EXPECT_TRUE(TMask("*a*a*a*a*a*a*a*a*a").Matches(text));
}

TEST(ValidateIPFilterEntryTest, TheDialogsEnterTest) {
    const struct {
        const char* text;
        bool passes;
    } cases[] = {
        {"192.168.1.1", true},
        {"1921.168.1.1", false},      // four characters before a dot
        {"192.168.1", false},         // two dots
        {"192.168.100.1000", false},  // four after the last dot
        {"1.2.3.4.5", true},          // more than three dots
        {"...", true},
        {"192.168.0.1x", false},  // a letter
        {"192.168.1.*", true},
        {"10.0.?.1?", true},
        {"*.*.*.*", true},
        {"255.255.255.255", true},    // 15 characters
        {"255.255.255.2555", false},  // 16, and four after the last dot
        {"1.2.3.4.5.6.7.8", true},    // 15 characters, seven dots
        {"1.2.3.4.5.6.7.89", false},  // 16 characters
        {"", false},
        {"1.2.3.", true},  // nothing after the last dot
        {"1.2.3. ", false},
        {"-1.2.3.4", false},
        {"1234", false},
        {"1..2.3", true},
        {"123.4567.8.9", false},  // a middle part too long
        {"Not known", false},
    };
    for (const auto& c : cases)
        EXPECT_EQ(ValidateIPFilterEntry(c.text), c.passes) << '"' << c.text << '"';
}

TEST(IPFilterListTest, MatchesAnyPatternAndAddsUpperCasedWithoutDuplicates) {
    TIPFilterList list;
    FakeMessageBox box;
    EXPECT_FALSE(list.MatchesIPFilter("10.0.0.1"));
    list.Add("192.168.1.*", box);
    list.Add("192.168.0.1x", box);  // added with "OK": no test
    list.Add("", box);
    EXPECT_EQ(list.Patterns, (std::vector<std::string>{"192.168.1.*", "192.168.0.1X"}));
    list.Add("192.168.0.1X", box);
    list.Add("192.168.0.1x", box);
    EXPECT_EQ(box.Texts(), (std::vector<std::string>(2, "IP Filter already in IP Filter list!")));
    EXPECT_EQ(box.shown[0].first, BoxKind::Information);
    EXPECT_EQ(list.Patterns.size(), 2u);

    EXPECT_TRUE(list.MatchesIPFilter("192.168.1.9"));
    EXPECT_TRUE(list.MatchesIPFilter("192.168.0.1X"));
    EXPECT_FALSE(list.MatchesIPFilter("192.168.0.1x"));
    EXPECT_FALSE(list.MatchesIPFilter("Not known yet"));
    list.Edit(0, "*");  // in place, as typed
    EXPECT_TRUE(list.MatchesIPFilter("Not known yet"));
    EXPECT_TRUE(list.MatchesIPFilter("Not known"));
    list.Edit(1, "abc");
    EXPECT_EQ(list.Patterns[1], "abc");
    list.Remove(5);
    list.Remove(-1);
    list.Remove(0);
    EXPECT_EQ(list.Patterns, (std::vector<std::string>{"abc"}));
}

class DataFileTest : public ::testing::Test {
  protected:
    DataFileTest() {
        char tmpl[] = "/tmp/vantry-lists-XXXXXX";
        dir = ::mkdtemp(tmpl);
    }
    ~DataFileTest() override { fs::remove_all(dir); }
    std::string dir;
};

TEST_F(DataFileTest, ListFileIsCrLfInOrderWrittenWhenEmptyAndLoadedWithoutTheTest) {
    const std::string path = dir + "/IPFilterList.dat";
    TIPFilterList missing;
    missing.Load(path);
    EXPECT_TRUE(missing.Patterns.empty());

    TIPFilterList list;
    list.Patterns = {"10.*", "192.168.1.?", "not a pattern"};
    ASSERT_TRUE(list.Save(path));
    EXPECT_EQ(ReadFile(path), "10.*\r\n192.168.1.?\r\nnot a pattern\r\n");
    TIPFilterList back;
    back.Load(path);
    EXPECT_EQ(back.Patterns, list.Patterns);

    ASSERT_TRUE(TIPFilterList().Save(path));
    EXPECT_TRUE(fs::exists(path));
    EXPECT_EQ(ReadFile(path), "");
}

TEST_F(DataFileTest, LinesAreBoundedInLengthAndCount) {
    const std::string path = dir + "/lines.dat";
    {
        std::ofstream out(path, std::ios::binary);
        out << "a\nb\r\n"
            << std::string(kMaxDataLineLength, 'x') << "\r\n"
            << std::string(kMaxDataLineLength + 1, 'y') << "\r\nlast";
    }
    auto lines = ReadDataLines(path);
    ASSERT_TRUE(lines);
    EXPECT_EQ(lines->size(), 4u);  // the too long line is dropped, the unended last one kept
    EXPECT_EQ((*lines)[0], "a");
    EXPECT_EQ((*lines)[1], "b");
    EXPECT_EQ((*lines)[2].size(), kMaxDataLineLength);
    EXPECT_EQ((*lines)[3], "last");
    {
        std::ofstream out(path, std::ios::binary);
        for (std::size_t i = 0; i < kMaxDataLines + 50; ++i)
            out << i << "\r\n";
    }
    lines = ReadDataLines(path);
    ASSERT_TRUE(lines);
    EXPECT_EQ(lines->size(), kMaxDataLines);
    EXPECT_FALSE(ReadDataLines(dir + "/absent"));
}

}  // namespace
}  // namespace vantry::test
