// The settings file and its typed store, the live settings with their reading rules, the
// program's folders and start-with-the-session. Every test runs in a temporary home.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>
#include <climits>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <optional>
#include <stdexcept>
#include <vector>

#include "platform/Autostart.h"
#include "platform/Paths.h"
#include "policy/IniFile.h"
#include "policy/LiveSettings.h"
#include "policy/SettingsStore.h"

namespace vantry::test {
namespace {

namespace fs = std::filesystem;

// A temporary HOME with XDG_CONFIG_HOME and XDG_DATA_HOME inside it; the old values come back
// afterwards, so nothing here can reach the real home.
class TempHome : public ::testing::Test {
  protected:
    TempHome() {
        // mkdtemp writes the final name over the six X in place, so this has to be a writable
        // array and not a pointer to a literal.
        char tmpl[] = "/tmp/vantry-settings-XXXXXX";
        const char* made = ::mkdtemp(tmpl);
        // Thrown before the environment is touched. The destructor does not run after a
        // constructor that threw, so nothing would put changed variables back.
        if (made == nullptr)
            throw std::runtime_error("mkdtemp failed");
        root = made;
        for (const char* name : {"HOME", "XDG_CONFIG_HOME", "XDG_DATA_HOME"}) {
            const char* old = std::getenv(name);
            // The value is copied at once, because the pointer from getenv may not survive the
            // setenv calls below. An unset variable is kept as nullopt, apart from one that is set
            // but empty.
            saved_.emplace_back(name, old ? std::optional<std::string>(old) : std::nullopt);
        }
        SetEnv("HOME", root + "/home");
        SetEnv("XDG_CONFIG_HOME", root + "/config");
        SetEnv("XDG_DATA_HOME", root + "/data");
        // Only the home folder is made here. The config and data folders are left to the code
        // under test, which has to create them itself.
        fs::create_directories(root + "/home");
    }
    ~TempHome() override {
        for (const auto& [name, value] : saved_) {
            if (value) {
                ::setenv(name.c_str(), value->c_str(), 1);
            } else {
                ::unsetenv(name.c_str());
            }
        }
        // The overload with an error code is used because an exception leaving a destructor would
        // end the whole test program.
        std::error_code ignored;
        fs::remove_all(root, ignored);
    }

    static void SetEnv(const char* name, const std::string& value) { ::setenv(name, value.c_str(), 1); }

    static void WriteText(const std::string& path, const std::string& text) {
        // The temporary stream is closed at the end of the statement, so the text is in the file
        // before the next line of a test reads it. An existing file is replaced.
        std::ofstream(path, std::ios::binary) << text;
    }
    static std::string ReadText(const std::string& path) {
        // A file that does not exist gives the empty text rather than an error.
        std::ifstream in(path, std::ios::binary);
        return std::string(std::istreambuf_iterator<char>(in), {});
    }
    static std::vector<std::string> FolderEntries(const std::string& dir) {
        std::vector<std::string> names;
        // The iterator leaves out "." and ".." but promises no order, so comparing the result with
        // a list is only reliable for a single entry.
        for (const auto& e : fs::directory_iterator(dir))
            names.push_back(e.path().filename().string());
        return names;
    }

    std::string root;

  private:
    std::vector<std::pair<std::string, std::optional<std::string>>> saved_;
};

// ---------------------------------------------------------------------------------------------
// The INI file

class IniFileTest : public TempHome {
  protected:
    // The base class has already redirected the environment when this runs, so SettingsFile()
    // points into the temporary folder. The path is declared before ini, which is built from it.
    IniFileTest() : path(SettingsFile()), ini(path) {}
    std::string path;
    IniFile ini;
};

TEST_F(IniFileTest, ReadingRules) {
    const struct {
        const char* text;
        const char* section;
        const char* key;
        // nullopt stands for a key that is not there, "" for one that is there without a value;
        // callers fall back to a default only if the two stay apart.
        std::optional<std::string> expected;
    } cases[] = {
        {"[Options]\r\nRefresh=500\r\n", "Options", "Refresh", "500"},
        {"[Options]\nRefresh=500\n", "Options", "Refresh", "500"},      // LF alone
        {"[oPTIONS]\r\nrefresh=500\r\n", "Options", "REFRESH", "500"},  // letter case
        {"[Options]\r\nRefresh=500", "Options", "Refresh", "500"},      // no last line end
        {"\xEF\xBB\xBF[Options]\r\nRefresh=500\r\n", "Options", "Refresh", "500"},
        {"[A]\nk=1\nk=2\n", "A", "k", "1"},                 // first value wins
        {"[A]\nk=1\n[a]\nk=2\n", "A", "k", "1"},            // also across sections
        {"[A]\nx=1\n[B]\nk=9\n[a]\nk=2\n", "A", "k", "2"},  // section repeated
        {"[A]\nx=1\n[B]\nk=9\n", "A", "k", std::nullopt},   // other section's key
        {"k=1\n[A]\nx=1\n", "A", "k", std::nullopt},        // before any section
        {"[A]\n;k=1\n#k=2\n", "A", "k", std::nullopt},      // comments
        {"[A]\nk\nk=3\n", "A", "k", "3"},                   // line without "="
        {"  [ A ]  \n  k  =  v w  \n", "A", "k", "v w"},    // blanks trimmed
        {"[A]\nk=\n", "A", "k", ""},                        // empty but present
        {"[A]\nk=a=b\n", "A", "k", "a=b"},
        {"[A]\n=5\n", "A", "", std::nullopt},
        {"", "A", "k", std::nullopt},
    };
    for (const auto& c : cases) {
        // The file changes behind the same ini object from row to row, so the checks hold only if
        // each Read goes back to the file.
        WriteText(path, c.text);
        EXPECT_EQ(ini.Read(c.section, c.key), c.expected) << c.text;
    }
}

TEST_F(IniFileTest, AbsentFileReadsAsAbsentAndIsNotCreatedByReading) {
    EXPECT_EQ(ini.Read("Options", "Refresh"), std::nullopt);
    EXPECT_FALSE(fs::exists(path));
}

TEST_F(IniFileTest, LongValuesAreCutTo2047Characters) {
    // The lengths sit around the limit: 2046 and 2047 come back whole, 2048 loses one character
    // and 5000 is cut to 2047.
    for (const std::size_t length : {2046u, 2047u, 2048u, 5000u}) {
        const std::string value(length, 'v');
        ASSERT_TRUE(ini.Write("Options", "SoundFile", value));
        // Written whole; cut on reading.
        EXPECT_NE(ReadText(path).find(value), std::string::npos);
        EXPECT_EQ(ini.Read("Options", "SoundFile"), value.substr(0, 2047)) << length;
    }
}

TEST_F(IniFileTest, WritesReplaceInPlaceAndKeepEveryOtherLine) {
    // A write turns the line ends of the whole file into CR LF, also on lines it does not
    // otherwise touch. A new key goes after the last line of its section that is not blank, so the
    // gap before the next section stays where it was. A new section goes to the end after a blank
    // line, and a last line without an end is completed first.
    const struct {
        const char* before;
        const char* section;
        const char* key;
        const char* value;
        // The spelling already in the file is kept: writing "Refresh" over "REFRESH=500" gives
        // "REFRESH=1000". Of several equal keys only the first is changed, which is the one Read
        // returns.
        const char* after;
    } cases[] = {
        {nullptr, "Options", "Refresh", "1000", "[Options]\r\nRefresh=1000\r\n"},
        {"; top\n[Options]\nfoo=bar\nREFRESH=500\n; c\n", "options", "Refresh", "1000",
         "; top\r\n[Options]\r\nfoo=bar\r\nREFRESH=1000\r\n; c\r\n"},
        {"[A]\nk=1\nk=2\n", "A", "K", "9", "[A]\r\nk=9\r\nk=2\r\n"},
        {"[A]\nx=1\n\n[B]\ny=2\n", "a", "k", "3", "[A]\r\nx=1\r\nk=3\r\n\r\n[B]\r\ny=2\r\n"},
        {"[A]\n; note\n\n", "A", "k", "3", "[A]\r\n; note\r\nk=3\r\n\r\n"},
        {"[A]\n[B]\n", "A", "k", "v", "[A]\r\nk=v\r\n[B]\r\n"},
        {"[A]\nx=1", "B", "k", "v", "[A]\r\nx=1\r\n\r\n[B]\r\nk=v\r\n"},
        {"[A]\nk=1\n[a]\nk=2\n", "A", "k", "", "[A]\r\nk=\r\n[a]\r\nk=2\r\n"},
    };
    for (const auto& c : cases) {
        // A null "before" means no file at all; removing it first keeps that true wherever the row
        // stands in the table.
        fs::remove(path);
        if (c.before)
            WriteText(path, c.before);
        ASSERT_TRUE(ini.Write(c.section, c.key, c.value));
        EXPECT_EQ(ReadText(path), c.after) << (c.before ? c.before : "(no file)");
        EXPECT_EQ(ini.Read(c.section, c.key), c.value);
    }
}

TEST_F(IniFileTest, WhatTheFormatCannotCarryIsRefusedAndLeavesTheFileAlone) {
    const std::string before = "[A]\r\nk=1\r\n";
    // Each of these would read back as something else. A line break would start a new line, "=" in
    // a key would move the split, a leading ";" would make a comment and a leading "[" a section,
    // and "]" would end the section's name early. Blanks at the edges are trimmed on reading, so
    // such a name could never be found again.
    const struct {
        const char* section;
        const char* key;
        const char* value;
    } cases[] = {
        {"A", "k", "two\nlines"}, {"A", "k", "cr\r"}, {"A", "a=b", "1"}, {"A", "", "1"},
        {"A", ";k", "1"},         {"A", "[k", "1"},   {"a]b", "k", "1"}, {"", "k", "1"},
        {"A\n", "k", "1"},        {" A", "k", "1"},   {"A", "k ", "1"},
    };
    for (const auto& c : cases) {
        WriteText(path, before);
        EXPECT_FALSE(ini.Write(c.section, c.key, c.value)) << c.section << "/" << c.key;
        EXPECT_EQ(ReadText(path), before);
    }
}

TEST_F(IniFileTest, EveryWriteIsInTheFileAtOnceWithNothingLeftAside) {
    const std::string dir = SettingsDir();
    const std::vector<std::pair<std::string, std::string>> writes = {
        {"Refresh", "1000"}, {"Count", "100"}, {"Refresh", "2000"}, {"SoundFile", "/s.wav"}};
    for (const auto& [key, value] : writes) {
        ASSERT_TRUE(ini.Write("Options", key, value));
        // A second reader of the same file, as another run would be.
        EXPECT_EQ(IniFile(path).Read("Options", key), value);
        // The settings file is the only entry in the folder after each write, so a temporary file
        // or a backup copy would show up here.
        EXPECT_EQ(FolderEntries(dir), std::vector<std::string>{kSettingsFileName});
    }
    // Refresh stays in front of Count: the second write changed its line and did not append
    // another.
    EXPECT_EQ(ReadText(path), "[Options]\r\nRefresh=2000\r\nCount=100\r\nSoundFile=/s.wav\r\n");
}

TEST_F(IniFileTest, AFileThatCannotBeWrittenFailsTheWrite) {
    IniFile missingFolder(root + "/no/such/folder/Vantry25.ini");
    // Write does not create missing folders on the way to the file.
    EXPECT_FALSE(missingFolder.Write("Options", "Refresh", "1000"));
    EXPECT_FALSE(fs::exists(root + "/no"));
    // A folder in the file's place stops the write even when the tests run as root, where
    // permission bits would not.
    fs::create_directories(path);  // a folder where the file should be
    EXPECT_FALSE(ini.Write("Options", "Refresh", "1000"));
    // A failed write has to clean up too: nothing may be left beside the obstacle.
    EXPECT_EQ(FolderEntries(SettingsDir()), std::vector<std::string>{kSettingsFileName});
}

// ---------------------------------------------------------------------------------------------
// Typed values

class SettingsStoreTest : public TempHome {
  protected:
    SettingsStoreTest() : path(SettingsFile()), store(path) {}
    // Writes the file directly, so the spelling under test reaches the reader without passing
    // through the store's own writing.
    void Store(const std::string& value) { WriteText(path, "[S]\r\nk=" + value + "\r\n"); }
    std::string path;
    SettingsStore store;
};

TEST_F(SettingsStoreTest, IntegersAreDecimalOrLongerThanTwoCharactersWith0x) {
    // No row expects 99 as a parsed number, so a fallback cannot be mistaken for a value that was
    // read.
    constexpr int kDefault = 99;
    // Text that is a number only in part is refused and not cut to its leading digits, so "12abc"
    // gives the default and not 12. The two notations have different limits: hexadecimal takes any
    // 32-bit pattern, so 0xFFFFFFFF is -1 and 0x100000000 is too long, while decimal must fit a
    // signed int, so 2147483648 is already one too many.
    const struct {
        const char* stored;
        int expected;
    } cases[] = {
        {"10", 10},
        {"007", 7},
        {"-5", -5},
        {"+5", 5},
        {"  42  ", 42},
        {"2147483647", INT_MAX},
        {"-2147483648", INT_MIN},
        {"0x2710", 10000},
        {"0X1f", 31},
        {"0x0", 0},
        {"0xFFFFFFFF", -1},  // a 32-bit pattern
        {"0x", kDefault},    // two characters: not hexadecimal, and not a decimal number
        {"0X", kDefault},
        {"0x1G", kDefault},
        {"0x-1", kDefault},
        {"0x 1", kDefault},
        {"0x100000000", kDefault},
        {"2147483648", kDefault},
        {"-2147483649", kDefault},
        {"abc", kDefault},
        {"12abc", kDefault},
        {"1 2", kDefault},
        {"1.5", kDefault},
        {"x10", kDefault},
        {"", kDefault},
        {"-", kDefault},
        {"+", kDefault},
        {"+-1", kDefault},
        {"--1", kDefault},
        {"$10", kDefault},
    };
    for (const auto& c : cases) {
        Store(c.stored);
        EXPECT_EQ(store.ReadInteger("S", "k", kDefault), c.expected) << '"' << c.stored << '"';
    }
    fs::remove(path);
    EXPECT_EQ(store.ReadInteger("S", "k", kDefault), kDefault);
}

TEST_F(SettingsStoreTest, BooleansAreIntegersWithDefaultOneOrZero) {
    // The fallback matters only when no integer can be read: "yes" gives true with the fallback
    // true and false with false. Any number other than zero is true, so 2 and -1 count as on.
    const struct {
        const char* stored;  // nullptr: key absent
        bool fallback;
        bool expected;
    } cases[] = {
        {"1", false, true},     {"0", true, false},    {"2", false, true},    {"-1", false, true},
        {"0x0", true, false},   {"0x10", false, true}, {"yes", true, true},   {"yes", false, false},
        {"true", false, false}, {"", true, true},      {nullptr, true, true}, {nullptr, false, false},
    };
    for (const auto& c : cases) {
        if (c.stored) {
            Store(c.stored);
        } else {
            fs::remove(path);
        }
        EXPECT_EQ(store.ReadBool("S", "k", c.fallback), c.expected)
            << (c.stored ? c.stored : "(absent)") << " default " << c.fallback;
    }
}

TEST_F(SettingsStoreTest, WritesAreDecimalOneZeroAndTextUnchanged) {
    ASSERT_TRUE(store.WriteInteger("S", "neg", -42));
    ASSERT_TRUE(store.WriteInteger("S", "min", INT_MIN));
    ASSERT_TRUE(store.WriteBool("S", "on", true));
    ASSERT_TRUE(store.WriteBool("S", "off", false));
    ASSERT_TRUE(store.WriteString("S", "text", "/home/a b/c=d.wav"));
    // New keys line up in the order they were written. The "=" inside the path does no harm, since
    // reading splits a line at the first one.
    EXPECT_EQ(ReadText(path),
              "[S]\r\nneg=-42\r\nmin=-2147483648\r\non=1\r\noff=0\r\ntext=/home/a b/c=d.wav\r\n");
    EXPECT_EQ(store.ReadInteger("S", "min", 0), INT_MIN);
    EXPECT_EQ(store.ReadString("S", "text", "x"), "/home/a b/c=d.wav");
    EXPECT_EQ(store.ReadString("S", "none", "fallback"), "fallback");
    // The refusal by the file layer reaches the caller as false.
    EXPECT_FALSE(store.WriteString("S", "text", "a\r\nb"));
}

// ---------------------------------------------------------------------------------------------
// Live settings

class LiveSettingsTest : public TempHome {
  protected:
    // The store is built from the path and the live settings from the store, so the members have
    // to stay in this order.
    LiveSettingsTest() : path(SettingsFile()), store(path), live(store) {}
    std::string Value(const char* section, const char* key) {
        // Goes to the file through a reader of its own, so it shows what was really saved and not
        // what the live object holds. A missing key appears as "(absent)" in a failure message.
        return IniFile(path).Read(section, key).value_or("(absent)");
    }
    std::string path;
    SettingsStore store;
    LiveSettings live;
};

TEST_F(LiveSettingsTest, AbsentFileGivesEveryDefaultAndStaysAbsent) {
    live.LoadOptions();
    live.LoadMainWindow();
    live.LoadKickListWindow();
    live.LoadKick();
    const OptionValues& o = live.Options();
    EXPECT_EQ(o.Refresh, 1000);
    EXPECT_EQ(o.Count, 100);
    EXPECT_EQ(o.Idle, 10);
    EXPECT_EQ(o.MaxNumber, 10);
    EXPECT_TRUE(o.NetBusNetScan && o.RegCheck && o.Siren && o.Popup && o.Launch && o.Whois && o.TraceRoute &&
                o.Standard && o.AutoScan && o.Toolbar && o.Statusbar);
    EXPECT_FALSE(o.Quake || o.IPC || o.IPFilter);
    EXPECT_EQ(o.SoundFile, "");
    EXPECT_EQ(o.WhoisServer, "whois.iana.org");
    EXPECT_EQ(o.Interval, 60);
    // The four numbers are top, left, height and width, in that order; the test of the window
    // places below shows it with named keys.
    EXPECT_EQ(live.MainWindow, (WindowPlace{100, 100, 350, 450}));
    EXPECT_EQ(live.KickListWindow, (WindowPlace{202, 245, 291, 333}));
    EXPECT_EQ(live.WhoToKick, 2);
    EXPECT_EQ(live.StoredPassword(), "");
    // Loading fills in defaults in memory only; the file appears with the first save.
    EXPECT_FALSE(fs::exists(path));
}

TEST_F(LiveSettingsTest, OnlyRefreshOutOfRangeLeavesEverySettingAtItsDefault) {
    WriteText(path, "[Options]\r\nRefresh=500\r\n");
    live.LoadOptions();
    // The defaults given by the loader and those of a fresh OptionValues are compared here, so a
    // default changed in one place alone makes this fail.
    EXPECT_EQ(live.Options(), OptionValues{});
    EXPECT_EQ(live.Options().Refresh, 1000);
}

TEST_F(LiveSettingsTest, IntegerOptionsFollowTheirRangesAndClamp) {
    // Two rules meet in this table. Refresh, Count, Idle and MaxNumber go back to their default
    // when out of range, so Count=1001 gives 100 and not 1000. Interval is pulled to the nearest
    // end of 5 to 60000 instead: 2 gives 5 and 60001 gives 60000, and only text that is no number
    // gives its default of 60.
    const struct {
        const char* section;
        const char* key;
        const char* stored;
        // A pointer to a member picks the option to check, so one loop serves them all.
        int OptionValues::*field;
        int expected;
    } cases[] = {
        {"Options", "Refresh", "500", &OptionValues::Refresh, 1000},
        {"Options", "Refresh", "0x2710", &OptionValues::Refresh, 10000},
        {"Options", "Refresh", "60000", &OptionValues::Refresh, 60000},
        {"Options", "Refresh", "60001", &OptionValues::Refresh, 1000},
        {"Options", "Count", "0", &OptionValues::Count, 0},
        {"Options", "Count", "1000", &OptionValues::Count, 1000},
        {"Options", "Count", "1001", &OptionValues::Count, 100},
        {"Options", "Count", "-1", &OptionValues::Count, 100},
        {"Options", "Idle", "60", &OptionValues::Idle, 10},
        {"Options", "Idle", "59", &OptionValues::Idle, 59},
        {"Options", "Idle", "0", &OptionValues::Idle, 0},
        {"Options", "MaxNumber", "abc", &OptionValues::MaxNumber, 10},
        {"Options", "MaxNumber", "999", &OptionValues::MaxNumber, 999},
        {"Options", "MaxNumber", "1000", &OptionValues::MaxNumber, 10},
        {"Trojans", "Interval", "2", &OptionValues::Interval, 5},
        {"Trojans", "Interval", "-7", &OptionValues::Interval, 5},
        {"Trojans", "Interval", "60001", &OptionValues::Interval, 60000},
        {"Trojans", "Interval", "0x10", &OptionValues::Interval, 16},
        {"Trojans", "Interval", "abc", &OptionValues::Interval, 60},
        {"Options", "Interval", "7", &OptionValues::Interval, 60},  // the key lives in "Trojans"
    };
    for (const auto& c : cases) {
        // The file holds just this one key. The same live object is loaded again for each row, so
        // a load must also reset what an earlier row had set.
        WriteText(path, std::string("[") + c.section + "]\r\n" + c.key + "=" + c.stored + "\r\n");
        live.LoadOptions();
        EXPECT_EQ(live.Options().*c.field, c.expected) << c.section << "/" << c.key << "=" << c.stored;
    }
}

TEST_F(LiveSettingsTest, BooleanOptionsAreIntegersNotWords) {
    // "yes" is not a number and so yields the default of the key: true for AutoScan, false for
    // Quake. Sections and keys are found whatever their letter case, as "view" and "STATUSBAR"
    // show.
    const struct {
        const char* section;
        const char* key;
        const char* stored;
        bool OptionValues::*field;
        bool expected;
    } cases[] = {
        {"Trojans", "AutoScan", "2", &OptionValues::AutoScan, true},
        {"Trojans", "AutoScan", "0", &OptionValues::AutoScan, false},
        {"Trojans", "AutoScan", "yes", &OptionValues::AutoScan, true},
        {"Options", "Quake", "yes", &OptionValues::Quake, false},
        {"Options", "Quake", "1", &OptionValues::Quake, true},
        {"Options", "IPFilter", "0x1", &OptionValues::IPFilter, true},
        {"Options", "Launch", "0", &OptionValues::Launch, false},
        {"View", "Toolbar", "0", &OptionValues::Toolbar, false},
        {"view", "STATUSBAR", "0", &OptionValues::Statusbar, false},
        {"Options", "Toolbar", "0", &OptionValues::Toolbar, true},  // the key lives in "View"
    };
    for (const auto& c : cases) {
        WriteText(path, std::string("[") + c.section + "]\r\n" + c.key + "=" + c.stored + "\r\n");
        live.LoadOptions();
        EXPECT_EQ(live.Options().*c.field, c.expected) << c.section << "/" << c.key << "=" << c.stored;
    }
}

TEST_F(LiveSettingsTest, WhoToKickHasItsOwnRule) {
    // Here the two kinds of bad input differ. A missing or unreadable value gives the default 2,
    // but a readable number outside 0 to 2 gives 0, so "3" and "-1" do not fall back to 2.
    const struct {
        const char* stored;  // nullptr: key absent
        int expected;
    } cases[] = {
        {nullptr, 2}, {"0", 0}, {"1", 1}, {"2", 2}, {"3", 0}, {"-1", 0}, {"0x2", 2}, {"abc", 2},
    };
    for (const auto& c : cases) {
        WriteText(path, c.stored ? std::string("[Kick]\r\nWhoToKick=") + c.stored + "\r\n" : "[Kick]\r\n");
        live.LoadKick();
        EXPECT_EQ(live.WhoToKick, c.expected) << (c.stored ? c.stored : "(absent)");
    }
    // WhoToKick is a plain member: a change to it reaches the file only through SaveKick.
    live.WhoToKick = 1;
    ASSERT_TRUE(live.SaveKick());
    EXPECT_EQ(Value("Kick", "WhoToKick"), "1");
}

TEST_F(LiveSettingsTest, WindowPlacesAreReadAsTheyAreAndWrittenBack) {
    // Window places have no range check, so a top of -20 is kept. 0x100 reads as 256, and the
    // unreadable height falls back to 350 on its own without affecting the other three.
    WriteText(path, "[Window]\r\nTop=-20\r\nWidth=0x100\r\nHeight=abc\r\n[KickList]\r\nLeft=5\r\n");
    live.LoadMainWindow();
    live.LoadKickListWindow();
    EXPECT_EQ(live.MainWindow, (WindowPlace{-20, 100, 350, 256}));
    EXPECT_EQ(live.KickListWindow, (WindowPlace{202, 5, 291, 333}));
    live.MainWindow.Left = 7;
    ASSERT_TRUE(live.SaveMainWindow());
    ASSERT_TRUE(live.SaveKickListWindow());
    // Saving writes all four numbers of each window as decimals: 0x100 becomes 256 and the
    // unreadable height is replaced by 350. Keys that were present keep their lines and missing
    // ones are added at the end of their section, which is why Left comes last under [Window] but
    // first under [KickList].
    EXPECT_EQ(ReadText(path),
              "[Window]\r\nTop=-20\r\nWidth=256\r\nHeight=350\r\nLeft=7\r\n"
              "[KickList]\r\nLeft=5\r\nTop=202\r\nHeight=291\r\nWidth=333\r\n");
}

TEST_F(LiveSettingsTest, ARunThatChangesNothingWritesEveryKeyBackAsRead) {
    // What is written back is the value in effect, not the text found: 0x2710 becomes 10000,
    // Count=1001 becomes 100, Popup=-1 becomes 1 and Interval=2 becomes 5. Comments, unknown keys
    // and other sections have to survive the save.
    WriteText(path,
              "; kept\n[Options]\nrefresh=0x2710\nCount=1001\nIdle=60\nMaxNumber=abc\nQuake=yes\nIPC=2\n"
              "Siren=0\nPopup=-1\nUnknownKey=keep me\nSoundFile=/snd/a b.wav\nWhoisServer=192.0.2.1\n"
              "[Trojans]\nAutoScan=2\nInterval=2\n[View]\nToolbar=0x0\n[Other]\nx=y\n");
    live.LoadOptions();
    ASSERT_TRUE(live.SaveOptions());
    const struct {
        const char* section;
        const char* key;
        const char* text;
    } expected[] = {
        {"Options", "Refresh", "10000"},
        {"Options", "Count", "100"},
        {"Options", "Idle", "10"},
        {"Options", "MaxNumber", "10"},
        {"Options", "Quake", "0"},
        {"Options", "IPC", "1"},
        {"Options", "Siren", "0"},
        {"Options", "Popup", "1"},
        {"Options", "Launch", "1"},
        {"Options", "Whois", "1"},
        {"Options", "TraceRoute", "1"},
        {"Options", "NetBusNetScan", "1"},
        {"Options", "RegCheck", "1"},
        {"Options", "Standard", "1"},
        {"Options", "IPFilter", "0"},
        {"Options", "SoundFile", "/snd/a b.wav"},
        {"Options", "WhoisServer", "192.0.2.1"},
        {"Options", "UnknownKey", "keep me"},
        {"Trojans", "AutoScan", "1"},
        {"Trojans", "Interval", "5"},
        {"View", "Toolbar", "0"},
        {"View", "Statusbar", "1"},
        {"Other", "x", "y"},
    };
    for (const auto& e : expected)
        EXPECT_EQ(Value(e.section, e.key), e.text) << e.section << "/" << e.key;
    const std::string text = ReadText(path);
    // The comment is still the first line and the key keeps its lower-case spelling, so the save
    // edited the file and did not build a new one.
    EXPECT_TRUE(text.starts_with("; kept\r\n[Options]\r\nrefresh=10000\r\n")) << text;
    // A second load of what was written changes nothing.
    const OptionValues first = live.Options();
    // The corrected values have to lie within their own ranges, or the settings would drift a
    // little further with each run.
    live.LoadOptions();
    EXPECT_EQ(live.Options(), first);
}

TEST_F(LiveSettingsTest, SaveWritesInItsOrderWithTheListsBeforeTheTwoTexts) {
    std::string atLists;
    // The callback runs in the middle of the save. Reading the file there shows which keys are
    // already written when the caller gets to store its lists.
    ASSERT_TRUE(live.SaveOptions([&] { atLists = ReadText(path); }));
    // On a fresh file the order of the lines is the order of the writes.
    const std::string head =
        "[Trojans]\r\nAutoScan=1\r\nInterval=60\r\n\r\n"
        "[Options]\r\nRefresh=1000\r\nCount=100\r\nIdle=10\r\nMaxNumber=10\r\nQuake=0\r\nIPC=0\r\n"
        "Siren=1\r\nPopup=1\r\nLaunch=1\r\nStandard=1\r\nIPFilter=0\r\n";
    const std::string view = "\r\n[View]\r\nToolbar=1\r\nStatusbar=1\r\n";
    // Our own key for the desktop notifications comes after the others.
    const std::string more =
        "Whois=1\r\nTraceRoute=1\r\nNetBusNetScan=1\r\nRegCheck=1\r\nNotifications=1\r\n";
    const std::string texts = "SoundFile=\r\nWhoisServer=whois.iana.org\r\n";
    EXPECT_EQ(atLists, head + more + view);
    // The two texts are written last but stand before [View], because a new key goes to the end of
    // its own section, here [Options].
    EXPECT_EQ(ReadText(path), head + more + texts + view);
}

TEST_F(LiveSettingsTest, LaunchIsAppliedWithTheValueRead) {
    std::vector<bool> applied;
    live.LoadOptions([&](bool on) { applied.push_back(on); });
    WriteText(path, "[Options]\r\nLaunch=0\r\n");
    live.LoadOptions([&](bool on) { applied.push_back(on); });
    // The callback runs on each load, also when the key is missing: the first load has no file and
    // passes the default true.
    EXPECT_EQ(applied, (std::vector<bool>{true, false}));
}

TEST_F(LiveSettingsTest, TickAndKickSettingsFollowTheKeysLive) {
    const TickSettings& tick = live.Tick();  // held as the refresh cycle holds it
    const KickSettings& kick = live.Kick();
    // Some names differ between the two sides: the option IPC shows up as LogIPC, Standard as
    // StandardSound and Popup as PopUp.
    EXPECT_FALSE(tick.LogIPC);
    EXPECT_TRUE(tick.Siren && tick.StandardSound && tick.PopUp);
    WriteText(path,
              "[Options]\r\nIPC=1\r\nSiren=0\r\nStandard=0\r\nSoundFile=/s/x.wav\r\nPopup=0\r\nIdle=5\r\n"
              "MaxNumber=3\r\nIPFilter=1\r\nQuake=1\r\n");
    live.LoadOptions();
    // The references were taken before the load and are not fetched again, so these checks fail if
    // a load only changes the options and not the settings derived from them.
    EXPECT_TRUE(tick.LogIPC);
    EXPECT_FALSE(tick.Siren);
    EXPECT_FALSE(tick.StandardSound);
    EXPECT_EQ(tick.SoundFile, "/s/x.wav");
    EXPECT_FALSE(tick.PopUp);
    EXPECT_EQ(kick.Idle, 5);
    EXPECT_EQ(kick.MaxNumber, 3);
    EXPECT_TRUE(kick.IPFilter && kick.Quake);

    OptionValues edited = live.Options();
    edited.IPC = false;
    edited.Siren = true;
    edited.Standard = true;
    edited.SoundFile = "";
    edited.Popup = true;
    edited.Idle = 0;
    edited.Quake = false;
    // The edited copy has no effect until it is handed over here; after that the held references
    // show the new values without another load.
    live.SetOptions(edited);
    EXPECT_FALSE(tick.LogIPC);
    EXPECT_TRUE(tick.Siren && tick.StandardSound && tick.PopUp);
    EXPECT_EQ(tick.SoundFile, "");
    EXPECT_EQ(kick.Idle, 0);
    EXPECT_FALSE(kick.Quake);
    // The object must be updated in place. If it were replaced by a new one, the reference held by
    // the refresh cycle would be left pointing at the old one.
    EXPECT_EQ(&tick, &live.Tick());
}

TEST_F(LiveSettingsTest, PasswordIsReadAfreshEachTime) {
    EXPECT_EQ(live.StoredPassword(), "");
    ASSERT_TRUE(live.SetStoredPassword("ABC123"));
    EXPECT_EQ(Value("Passwords", "Pass"), "ABC123");
    // The file is changed behind the live object's back, so a remembered "ABC123" would be caught
    // by the next check. The lower-case names are found as well.
    WriteText(path, "[passwords]\r\npass=changed elsewhere\r\n");
    EXPECT_EQ(live.StoredPassword(), "changed elsewhere");
}

TEST_F(LiveSettingsTest, AnUnwritableFileFailsTheSaveButEveryKeyIsTried) {
    // With a folder in the file's place no write can succeed, and each kind of save has to pass
    // that on as false.
    fs::create_directories(path);
    EXPECT_FALSE(live.SaveOptions());
    EXPECT_FALSE(live.SaveMainWindow());
    EXPECT_FALSE(live.SaveKick());
}

// ---------------------------------------------------------------------------------------------
// Folders

using PathsTest = TempHome;

TEST_F(PathsTest, FoldersFollowXdgAndAreCreatedPrivate) {
    // These calls come first because asking for a folder's path also creates the folder; the
    // checks below rely on that.
    EXPECT_EQ(SettingsDir(), root + "/config/vantry");
    EXPECT_EQ(SettingsFile(), root + "/config/vantry/Vantry25.ini");
    EXPECT_EQ(ProgramDir(), root + "/data/vantry");
    EXPECT_EQ(DataFile("Tree.dat"), root + "/data/vantry/Tree.dat");
    for (const std::string& dir : {root + "/config/vantry", root + "/data/vantry"}) {
        struct stat st {};
        ASSERT_EQ(::stat(dir.c_str(), &st), 0) << dir;
        EXPECT_TRUE(S_ISDIR(st.st_mode));
        // st_mode also carries the file type, so it is masked down to the permission bits. Group
        // and others get no access, which matters because the stored password is kept in the
        // settings folder.
        EXPECT_EQ(st.st_mode & 0777, 0700u) << dir;
    }
}

TEST_F(PathsTest, UnsetEmptyOrRelativeXdgFallsBackBelowHome) {
    // An empty or relative value is treated like an unset one, since a relative path would depend
    // on the folder the program was started from.
    const struct {
        std::optional<std::string> value;
        std::string expected;
    } cases[] = {
        {std::nullopt, root + "/home/.config/vantry"},
        {"", root + "/home/.config/vantry"},
        {"relative/config", root + "/home/.config/vantry"},
        {root + "/cfg/", root + "/cfg/vantry"},  // no doubled slash
    };
    for (const auto& c : cases) {
        if (c.value) {
            SetEnv("XDG_CONFIG_HOME", *c.value);
        } else {
            ::unsetenv("XDG_CONFIG_HOME");
        }
        EXPECT_EQ(SettingsDir(), c.expected) << c.value.value_or("(unset)");
        EXPECT_TRUE(fs::is_directory(c.expected));
    }
    ::unsetenv("XDG_DATA_HOME");
    // The data folder has its own fallback below home, separate from the one for the settings.
    EXPECT_EQ(ProgramDir(), root + "/home/.local/share/vantry");
    // The relative value tried above must not have been resolved against the home folder.
    EXPECT_FALSE(fs::exists(root + "/home/relative"));
}

TEST_F(PathsTest, NamesThatLeaveTheFolderAreRefused) {
    // Only a single plain file name is accepted. Even "sub/Tree.dat", which would stay inside the
    // folder, is refused because it contains a separator.
    for (const char* name : {"", ".", "..", "../Tree.dat", "sub/Tree.dat", "/etc/passwd"}) {
        EXPECT_THROW(DataFile(name), std::invalid_argument) << name;
        EXPECT_THROW(ShippedFile(name), std::invalid_argument) << name;
    }
}

TEST_F(PathsTest, ShippedFilesPreferTheDataFolderCopy) {
    const fs::path exe = ExecutablePath();
    ASSERT_TRUE(exe.is_absolute());
    // Going up twice strips the program's name and then its folder: for /usr/bin/vantry the result
    // is /usr/share/vantry/Trojans.sig.
    const std::string installed = (exe.parent_path().parent_path() / "share/vantry/Trojans.sig").string();
    EXPECT_EQ(ShippedFile("Trojans.sig"), installed);
    // DataFile has created the folder by the time the text is written. The copy's existence alone
    // switches the next lookup over to it.
    WriteText(DataFile("Trojans.sig"), "own copy");
    EXPECT_EQ(ShippedFile("Trojans.sig"), root + "/data/vantry/Trojans.sig");
}

// ---------------------------------------------------------------------------------------------
// Start with the session

// Reads an Exec value back as the desktop entry rules do: string escapes, then "%%", then one
// double-quoted argument with its backslash escapes. nullopt for anything else.
std::optional<std::string> ParseExecArgument(const std::string& value) {
    std::string unescaped;
    for (std::size_t i = 0; i < value.size(); ++i) {
        if (value[i] != '\\') {
            unescaped += value[i];
            continue;
        }
        // Steps on to the character after the backslash; a backslash at the very end has nothing
        // to escape and makes the value invalid.
        if (++i == value.size())
            return std::nullopt;
        const std::map<char, char> escapes = {
            {'s', ' '}, {'n', '\n'}, {'t', '\t'}, {'r', '\r'}, {'\\', '\\'}};
        const auto e = escapes.find(value[i]);
        // Only the five escapes in the table are known, so a stray one such as a backslash before
        // a quote is refused at this layer.
        if (e == escapes.end())
            return std::nullopt;
        unescaped += e->second;
    }
    std::string args;
    for (std::size_t i = 0; i < unescaped.size(); ++i) {
        if (unescaped[i] == '%') {
            if (i + 1 == unescaped.size() || unescaped[i + 1] != '%')
                return std::nullopt;  // a field code
            // Skips the first of the pair so that one is kept: "100%%" becomes "100%".
            ++i;
        }
        args += unescaped[i];
    }
    // The length check comes first: front() must not be called on an empty string, and a lone
    // quote would otherwise pass as both the opening and the closing one.
    if (args.size() < 2 || args.front() != '"' || args.back() != '"')
        return std::nullopt;
    std::string arg;
    for (std::size_t i = 1; i + 1 < args.size(); ++i) {
        char c = args[i];
        if (c == '\\') {
            c = args[++i];
            // The escaped character must not be the closing quote itself. In the four characters
            // "a\" the backslash would use up the last quote and leave the argument open, so that
            // is refused.
            if (i + 1 >= args.size() || std::string_view("\"`$\\").find(c) == std::string_view::npos) {
                return std::nullopt;
            }
        } else if (std::string_view("\"`$").find(c) != std::string_view::npos) {
            return std::nullopt;  // must have been escaped
        }
        arg += c;
    }
    return arg;
}

// Does not fail on bad input. A problem is filed under "(malformed)" or "(duplicate)", names no
// real key has, and the caller has to check that neither is present.
std::map<std::string, std::string> ParseDesktopEntry(const std::string& text) {
    std::map<std::string, std::string> keys;
    std::string::size_type start = 0;
    bool inGroup = false;
    while (start < text.size()) {
        const auto end = text.find('\n', start);
        // Without a last line end, end is npos and the length comes out far too large; substr then
        // simply takes the rest of the text.
        const std::string line = text.substr(start, end - start);
        start = end == std::string::npos ? text.size() : end + 1;
        if (line.empty() || line[0] == '#')
            continue;
        if (line[0] == '[') {
            // Any other group switches this off again, so keys that follow such a header are
            // reported as malformed and not mixed in.
            inGroup = line == "[Desktop Entry]";
            continue;
        }
        const auto eq = line.find('=');
        if (!inGroup || eq == std::string::npos) {
            keys["(malformed)"] = line;
            continue;
        }
        // emplace leaves the first value in place, so a duplicate is noted without changing what
        // the key reads as.
        if (!keys.emplace(line.substr(0, eq), line.substr(eq + 1)).second)
            keys["(duplicate)"] = line;
    }
    return keys;
}

using AutostartTest = TempHome;

TEST_F(AutostartTest, OnWritesAnEntryForThisExecutableAndOffRemovesIt) {
    const std::string entry = root + "/config/autostart/vantry.desktop";
    EXPECT_EQ(AutostartEntryPath(), entry);
    ASSERT_TRUE(SetRunAtStartup(true));
    const std::string text = ReadText(entry);
    EXPECT_TRUE(text.starts_with("[Desktop Entry]\n"));
    // The entry uses LF alone, unlike the settings file with its CR LF.
    EXPECT_EQ(text.find('\r'), std::string::npos);
    const auto keys = ParseDesktopEntry(text);
    EXPECT_EQ(keys.count("(malformed)"), 0u);
    EXPECT_EQ(keys.count("(duplicate)"), 0u);
    EXPECT_EQ(keys.at("Type"), "Application");
    EXPECT_EQ(keys.at("Name"), "Vantry");
    EXPECT_EQ(keys.at("X-GNOME-Autostart-enabled"), "true");
    // The value is decoded and compared with the real path, not with a fixed text, so the test
    // also holds when the build folder's name needs quoting.
    EXPECT_EQ(ParseExecArgument(keys.at("Exec")), ExecutablePath());
    EXPECT_EQ(FolderEntries(root + "/config/autostart"), std::vector<std::string>{"vantry.desktop"});

    ASSERT_TRUE(SetRunAtStartup(true));  // again: replaced, still one file
    // The second call must give the same bytes, so switching on twice neither appends nor changes
    // anything.
    EXPECT_EQ(ReadText(entry), text);
    ASSERT_TRUE(SetRunAtStartup(false));
    EXPECT_FALSE(fs::exists(entry));
    EXPECT_TRUE(SetRunAtStartup(false));  // nothing to remove is no failure
}

TEST_F(AutostartTest, AnEntryThatCannotBeWrittenOrRemovedGivesFalse) {
    // Permission bits do not stop root, so the obstacles are things in the way.
    fs::create_directories(root + "/config");
    WriteText(root + "/config/autostart", "a file where the folder should be");
    EXPECT_FALSE(SetRunAtStartup(true));
    // A file where the folder belongs counts as a failure, unlike an entry that is simply not
    // there, for which switching off gives true.
    EXPECT_FALSE(SetRunAtStartup(false));

    fs::remove(root + "/config/autostart");
    fs::create_directories(root + "/config/autostart/vantry.desktop");  // a folder in the entry's place
    EXPECT_FALSE(SetRunAtStartup(true));
    EXPECT_FALSE(SetRunAtStartup(false));
    // The folder is empty, so a removal that also takes empty folders would have deleted it. It
    // has to be left alone.
    EXPECT_TRUE(fs::is_directory(root + "/config/autostart/vantry.desktop"));
    // The failed attempt to write must not leave a temporary file beside the obstacle.
    EXPECT_EQ(FolderEntries(root + "/config/autostart"), std::vector<std::string>{"vantry.desktop"});
}

TEST(DesktopExecArgumentTest, PathsAreQuotedAndEscapedForBothLayers) {
    // Two layers add up. A quote gets a backslash for the quoted argument, and the string layer
    // then doubles that backslash. A backslash in the path becomes two and then four. The percent
    // sign is doubled, while characters such as ' ; & need only the surrounding quotes. Line
    // breaks, tabs, broken UTF-8 and an empty path cannot be expressed and give nullopt.
    const struct {
        const char* path;
        std::optional<std::string> exec;
    } cases[] = {
        {"/usr/bin/vantry", R"("/usr/bin/vantry")"},
        {"/opt/my app/vantry", R"("/opt/my app/vantry")"},
        {"/opt/a\"b/vantry", R"("/opt/a\\"b/vantry")"},
        {"/opt/a$b`c/vantry", R"("/opt/a\\$b\\`c/vantry")"},
        {"/opt/a\\b/vantry", R"("/opt/a\\\\b/vantry")"},
        {"/opt/100%/vantry", R"("/opt/100%%/vantry")"},
        {"/opt/a'b;c&(d)#~*?/vantry", R"("/opt/a'b;c&(d)#~*?/vantry")"},
        {"/opt/gr\xC3\xBC\xC3\x9F/vantry", "\"/opt/gr\xC3\xBC\xC3\x9F/vantry\""},
        {"/opt/a\nb/vantry", std::nullopt},
        {"/opt/a\tb/vantry", std::nullopt},
        {"/opt/\xFF/vantry", std::nullopt},      // not UTF-8
        {"/opt/\xC3/vantry", std::nullopt},      // cut sequence
        {"/opt/\xC0\xAF/vantry", std::nullopt},  // overlong
        {"", std::nullopt},
    };
    for (const auto& c : cases) {
        const auto exec = DesktopExecArgument(c.path);
        EXPECT_EQ(exec, c.exec) << c.path;
        if (exec) {
            // Decoding must lead back to the exact path, which also guards the table itself
            // against an expected text that is wrong.
            EXPECT_EQ(ParseExecArgument(*exec), c.path);
        }
    }
}

}  // namespace
}  // namespace vantry::test
