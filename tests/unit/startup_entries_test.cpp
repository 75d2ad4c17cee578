// The real start-up entries in scratch trees: XDG autostart folders under a temporary config home
// and config dirs, systemd units enabled and disabled with systemctl in a tree of their own (the
// system's with --root, the user's with --user over a temporary XDG_CONFIG_HOME, done by
// systemctl itself rather than by any running manager). Nothing outside the trees is touched.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <fstream>

#include "platform/ProcessRunner.h"
#include "platform/StartupEntries.h"
#include "support/TestUtil.h"

namespace vantry {
// Runs LinuxStartupEntries against real files and checks what it lists and what is left on disk
// after a deletion. The fixture builds a scratch tree and describes it in `places`; the tests
// write entries there, then go through Read and Delete. Both helpers make a new
// LinuxStartupEntries from `places` at each call, so a test can change `places` halfway and
// nothing is remembered between calls. Unit tests also ask systemctl itself, as a second opinion
// on what is enabled, and are skipped where it is not installed. The printer here only makes
// failed comparisons readable.
void PrintTo(const StartupValue& v, std::ostream* os) {
    *os << v.Name << " = " << v.Data;
}
}  // namespace vantry

namespace vantry::test {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

constexpr auto M = StartupRoot::Machine;
constexpr auto U = StartupRoot::User;

class StartupTreeTest : public ::testing::Test {
  protected:
    // The order matters: `root` comes first because the paths are built from it, and ConfigHome
    // and DataHome must be set before they are copied into the systemctl command below. mkdtemp
    // writes the final name into its argument, hence a writable array and not a literal.
    StartupTreeTest() {
        char tmpl[] = "/tmp/vantry-startup-XXXXXX";
        root = ::mkdtemp(tmpl);
        places.ConfigHome = root + "/home/.config";
        places.DataHome = root + "/home/.local/share";
        // Order is precedence: a file in xdg1 wins over one of the same name in xdg2.
        places.ConfigDirs = {root + "/xdg1", root + "/xdg2"};
        // Decides the OnlyShowIn and NotShowIn cases: "KDE;GNOME;" matches this desktop, "KDE;"
        // does not.
        places.CurrentDesktops = {"GNOME"};
        // TryExec is looked up here and not in the real PATH, so the result does not depend on
        // what the computer has installed.
        places.SearchPath = root + "/bin";
        places.SystemRoot = root + "/sys";
        // systemctl works on the files itself, never through a manager that may be running, and
        // its user scope is the scratch config home.
        places.Systemctl = {"env",
                            "-u",
                            "DBUS_SESSION_BUS_ADDRESS",
                            "-u",
                            "XDG_RUNTIME_DIR",
                            "SYSTEMCTL_INSTALL_CLIENT_SIDE=1",
                            "SYSTEMD_OFFLINE=1",
                            "HOME=" + root + "/home",
                            "XDG_CONFIG_HOME=" + places.ConfigHome,
                            "XDG_DATA_HOME=" + places.DataHome,
                            "systemctl"};
        for (const std::string& dir : {places.ConfigHome + "/autostart", root + "/xdg1/autostart",
                                       root + "/xdg2/autostart", root + "/bin", root + "/units"})
            fs::create_directories(dir);
    }
    ~StartupTreeTest() override { fs::remove_all(root); }

    // Makes the parent folders first, since an ofstream does not create them. A file already there
    // is replaced.
    static void Write(const std::string& path, const std::string& text) {
        fs::create_directories(fs::path(path).parent_path());
        std::ofstream(path, std::ios::binary) << text;
    }
    void UserEntry(const std::string& name, const std::string& text) {
        Write(places.ConfigHome + "/autostart/" + name, text);
    }
    // `dir` is 1 or 2, for the two folders in ConfigDirs. Another number would write to a folder
    // that is not looked at.
    void SystemEntry(int dir, const std::string& name, const std::string& text) {
        Write(root + "/xdg" + std::to_string(dir) + "/autostart/" + name, text);
    }
    // `more` follows the Exec line inside the same group, so it can repeat a key or open a further
    // group. It has to bring its own line ends.
    static std::string App(const std::string& exec, const std::string& more = "") {
        return "[Desktop Entry]\nType=Application\nName=Some app\nExec=" + exec + "\n" + more;
    }
    // No value means that reading failed, which is not the same as an empty list. The failure is
    // recorded and the test goes on with an empty list.
    std::vector<StartupValue> Read(StartupRoot r, StartupKind k) {
        LinuxStartupEntries entries(places, runner);
        const auto values = entries.ReadKey(r, k);
        EXPECT_TRUE(values.has_value());
        return values.value_or(std::vector<StartupValue>{});
    }
    StartupChange Delete(StartupRoot r, StartupKind k, const std::string& name) {
        LinuxStartupEntries entries(places, runner);
        return entries.DeleteValue(r, k, name);
    }
    // systemctl with the test's own environment, in the scratch trees only.
    ProcessResult Systemctl(std::vector<std::string> args) {
        // A copy, so that the arguments of one call do not pile up in `places` for the next. They
        // land after the final "systemctl" and so go to it, not to env.
        std::vector<std::string> argv = places.Systemctl;
        argv.insert(argv.end(), args.begin(), args.end());
        return runner.Run(argv, 20s);
    }
    // Looks in the usual system folders by name, not in the scratch SearchPath, where systemctl
    // would never be found.
    bool SystemctlMissing() { return LookUpProgram("systemctl", "/usr/bin:/bin:/usr/sbin:/sbin").empty(); }

    std::string root;
    // Tests may change this between calls; the system unit test swaps the systemctl command to
    // provoke a failure.
    StartupPlaces places;
    PosixProcessRunner runner;
};

// The user's folder is looked at before xdg1, and xdg1 before xdg2. The first file of a name
// settles it even when that file is off, so an entry that is off in a higher folder also silences
// the ones below it.
TEST_F(StartupTreeTest, AutostartEntriesAreTheWinningFileOfEachName) {
    UserEntry("mine.desktop", App("/opt/mine --tray"));
    SystemEntry(1, "applet.desktop", App("applet -a"));
    SystemEntry(1, "dup.desktop", App("/opt/first"));
    SystemEntry(2, "dup.desktop", App("/opt/second"));
    UserEntry("over.desktop", App("/opt/mine-instead"));
    SystemEntry(1, "over.desktop", App("/opt/system"));
    // The hidden user file wins and is off, so the name shows up in neither list, although the
    // file in xdg2 would start by itself.
    UserEntry("gone.desktop", App("/opt/x", "Hidden=true\n"));
    SystemEntry(2, "gone.desktop", App("/opt/system-gone"));
    UserEntry("broken.desktop", "Exec=/opt/no-group\n");  // does not parse: off, and still masks
    SystemEntry(1, "broken.desktop", App("/opt/masked"));
    // Valid content under another file ending, which must not be listed.
    SystemEntry(1, "not-desktop.txt", App("/opt/other-file"));
    // The first Exec counts: neither the repeated key nor the one for a language replaces it.
    UserEntry("dupkeys.desktop", App("/opt/first-exec", "Exec=/opt/second-exec\nExec[de]=/opt/german\n"));

    // Every way an entry is off, in the machine's first folder.
    Write(root + "/bin/present", "#!/bin/sh\n");
    ::chmod((root + "/bin/present").c_str(), 0755);
    // A case with a command must appear in the machine's list with exactly that command; one with
    // null must be missing from it.
    const struct {
        const char* name;
        std::string text;
        const char* exec;  // null: the entry is off
    } cases[] = {
        {"link.desktop", "[Desktop Entry]\nType=Link\nExec=/opt/l\n", nullptr},
        {"noexec.desktop", "[Desktop Entry]\nType=Application\nName=n\n", nullptr},
        {"gnome-off.desktop", App("/opt/g", "X-GNOME-Autostart-enabled=false\n"), nullptr},
        {"gnome-on.desktop", App("/opt/g-on", "X-GNOME-Autostart-enabled=true\n"), "/opt/g-on"},
        {"kde-only.desktop", App("/opt/k", "OnlyShowIn=KDE;\n"), nullptr},
        {"gnome-only.desktop", App("/opt/go", "OnlyShowIn=KDE;GNOME;\n"), "/opt/go"},
        {"not-gnome.desktop", App("/opt/ng", "NotShowIn=GNOME;\n"), nullptr},
        {"tryexec-missing.desktop", App("/opt/t", "TryExec=not-installed\n"), nullptr},
        {"tryexec-present.desktop", App("/opt/tp", "TryExec=present\n"), "/opt/tp"},
        {"comment.desktop", "# a comment\n\n[Desktop Entry]\nType = Application\nExec = /opt/c x\n",
         "/opt/c x"},
        {"other-group-first.desktop", "[Other]\nA=b\n[Desktop Entry]\nType=Application\nExec=/opt/o\n",
         nullptr},
    };
    for (const auto& c : cases)
        SystemEntry(1, c.name, c.text);

    std::vector<StartupValue> machine = Read(M, StartupKind::Programs);
    // "over", "gone" and "broken" are left out on purpose, because a user file of the same name
    // masks the machine's.
    std::vector<StartupValue> expected{{"applet.desktop", "applet -a"}, {"dup.desktop", "/opt/first"}};
    for (const auto& c : cases) {
        if (c.exec != nullptr)
            expected.push_back({c.name, c.exec});
    }
    // The list comes back ordered by name, while the table is not: "comment.desktop" is near its
    // end but must come second, after "applet.desktop". '.' sorts before 'l', so
    // "gnome-on.desktop" precedes "gnome-only.desktop".
    std::sort(expected.begin(), expected.end(),
              [](const StartupValue& a, const StartupValue& b) { return a.Name < b.Name; });
    EXPECT_EQ(machine, expected);
    EXPECT_EQ(Read(U, StartupKind::Programs),
              (std::vector<StartupValue>{{"dupkeys.desktop", "/opt/first-exec"},
                                         {"mine.desktop", "/opt/mine --tray"},
                                         {"over.desktop", "/opt/mine-instead"}}));
}

// Deleting means that the session no longer starts the entry, not that the file is gone. What
// happens on disk depends on whether a file of the same name would take over.
TEST_F(StartupTreeTest, DeletingAnAutostartEntryTakesItOutOfWhatTheSessionStarts) {
    UserEntry("mine.desktop", App("/opt/mine"));
    // The second group has an Exec of its own. A Hidden line appended at the end of this file
    // would belong to that group and leave the entry on.
    UserEntry("over.desktop",
              App("/opt/mine-instead", "X-Kept=yes\n[Desktop Action extra]\nExec=/opt/extra\n"));
    SystemEntry(1, "over.desktop", App("/opt/system"));
    // Already holds a Hidden key, set to false, so hiding has to change that line and not add a
    // second one.
    const std::string systemText = App("/opt/first", "Hidden=false\nComment=kept\n");
    SystemEntry(1, "dup.desktop", systemText);
    SystemEntry(2, "dup.desktop", App("/opt/second"));

    // Only in the user's folder: removed.
    EXPECT_TRUE(Delete(U, StartupKind::Programs, "mine.desktop").Ok);
    EXPECT_FALSE(fs::exists(places.ConfigHome + "/autostart/mine.desktop"));

    // The user's file shadows the machine's: removing it would start the machine's instead, so
    // it says Hidden=true and keeps everything else.
    EXPECT_TRUE(Delete(U, StartupKind::Programs, "over.desktop").Ok);
    // Hidden stands directly below the main group's header, and the action group comes through
    // unchanged.
    EXPECT_EQ(
        ReadFile(places.ConfigHome + "/autostart/over.desktop"),
        "[Desktop Entry]\nHidden=true\nType=Application\nName=Some app\nExec=/opt/mine-instead\nX-Kept=yes\n"
        "[Desktop Action extra]\nExec=/opt/extra\n");
    EXPECT_EQ(ReadFile(root + "/xdg1/autostart/over.desktop"), App("/opt/system"));

    // A machine entry over a lower file of the same name: a user copy hides both, with the
    // winning file's other keys.
    EXPECT_TRUE(Delete(M, StartupKind::Programs, "dup.desktop").Ok);
    EXPECT_EQ(ReadFile(places.ConfigHome + "/autostart/dup.desktop"),
              App("/opt/first", "Hidden=true\nComment=kept\n"));
    // The machine's files stay as they were; only the user's copy takes the entry out.
    EXPECT_EQ(ReadFile(root + "/xdg1/autostart/dup.desktop"), systemText);
    EXPECT_TRUE(fs::exists(root + "/xdg2/autostart/dup.desktop"));

    // Files of these names still exist in both machine folders, so the second check also proves
    // that the user's hidden files mask them.
    EXPECT_TRUE(Read(U, StartupKind::Programs).empty());
    EXPECT_TRUE(Read(M, StartupKind::Programs).empty());

    // Gone already: nothing to do.
    EXPECT_TRUE(Delete(U, StartupKind::Programs, "mine.desktop").Ok);
    // A missing entry is a success, but a name that leads out of the folder is refused: this one
    // would mean a file directly in the config home.
    EXPECT_FALSE(Delete(U, StartupKind::Programs, "../escape.desktop").Ok);
}

// Takes one of two paths by who runs it, because root is not held back by folder permissions.
TEST_F(StartupTreeTest, AMachineEntryTheUserMayNotRemoveIsHiddenForTheUser) {
    SystemEntry(1, "lone.desktop", App("/opt/lone", "Icon=lone\n"));
    // Removing a file needs write permission on its folder, not on the file, so the folder is made
    // read-only. It is made writable again further down, which the clean-up of the tree needs too.
    const bool root_ = ::geteuid() == 0;
    if (!root_)
        ::chmod((root + "/xdg1/autostart").c_str(), 0555);
    EXPECT_TRUE(Delete(M, StartupKind::Programs, "lone.desktop").Ok);
    if (root_) {
        // Root may remove it, and nothing lies below it.
        EXPECT_FALSE(fs::exists(root + "/xdg1/autostart/lone.desktop"));
        // With no lower file to take over, no hiding copy is left in the user's folder.
        EXPECT_FALSE(fs::exists(places.ConfigHome + "/autostart/lone.desktop"));
    } else {
        ::chmod((root + "/xdg1/autostart").c_str(), 0755);
        EXPECT_TRUE(fs::exists(root + "/xdg1/autostart/lone.desktop"));
        EXPECT_EQ(ReadFile(places.ConfigHome + "/autostart/lone.desktop"),
                  App("/opt/lone", "Hidden=true\nIcon=lone\n"));
    }
    EXPECT_TRUE(Read(M, StartupKind::Programs).empty());
}

TEST_F(StartupTreeTest, EnabledSystemUnitsAreFoundAndDisabled) {
    if (SystemctlMissing())
        GTEST_SKIP() << "no systemctl";
    const std::string lib = root + "/sys/usr/lib/systemd/system/";
    // The "-" before the path is not part of the command, and the line continued with a backslash
    // is joined: the result is "/usr/bin/foo --bar --more".
    Write(lib + "foo.service",
          "[Unit]\nDescription=foo\n[Service]\nExecStart=-/usr/bin/foo --bar \\\n  --more\n"
          "[Install]\nWantedBy=multi-user.target\n");
    // Two commands are shown as one, joined by " ; ". The "@" is dropped, while the argv0 after
    // the path stays in the text.
    Write(lib + "steps.service",
          "[Service]\nType=oneshot\nExecStart=/bin/a\nExecStart=@/bin/b argv0 x\n"
          "[Install]\nWantedBy=multi-user.target\n");
    Write(lib + "tty@.service", "[Service]\nExecStart=/sbin/agetty %I\n[Install]\nWantedBy=getty.target\n");
    Write(lib + "over.service", "[Service]\nExecStart=/usr/bin/old\n[Install]\nWantedBy=multi-user.target\n");
    // The empty ExecStart= clears the command of the main file. Without it the drop-in would add
    // to the list, and /usr/bin/old would still be there.
    Write(root + "/sys/etc/systemd/system/over.service.d/new.conf",
          "[Service]\nExecStart=\nExecStart=/usr/bin/new\n");
    // Enabled like the others but not a service, so it must not be listed.
    Write(lib + "idle.socket", "[Socket]\nListenStream=1\n[Install]\nWantedBy=sockets.target\n");
    // Installed but never enabled: a unit file alone is no start-up entry.
    Write(lib + "notrun.service",
          "[Service]\nExecStart=/usr/bin/notrun\n[Install]\nWantedBy=multi-user.target\n");
    for (const char* unit :
         {"foo.service", "steps.service", "tty@tty1.service", "over.service", "idle.socket"})
        ASSERT_TRUE(Systemctl({"--root=" + places.SystemRoot, "enable", unit}).Ok()) << unit;

    EXPECT_EQ(Read(M, StartupKind::Services),
              (std::vector<StartupValue>{{"foo.service", "/usr/bin/foo --bar --more"},
                                         {"over.service", "/usr/bin/new"},
                                         {"steps.service", "/bin/a ; /bin/b argv0 x"},
                                         {"tty@tty1.service", "/sbin/agetty %I"}}));
    EXPECT_TRUE(Read(U, StartupKind::Services).empty());

    // Asks systemctl afresh at each call, so the check does not rest on the reader under test.
    const auto enabled = [&] {
        return Systemctl({"--root=" + places.SystemRoot, "list-unit-files", "--state=enabled", "--no-legend"})
            .out;
    };
    // Must hold first, or the later check that foo.service is missing would prove nothing.
    ASSERT_NE(enabled().find("foo.service"), std::string::npos);
    const StartupChange change = Delete(M, StartupKind::Services, "foo.service");
    EXPECT_TRUE(change.Ok) << change.Reason;
    EXPECT_EQ(enabled().find("foo.service"), std::string::npos);
    // Shows that the other units were left alone, and that the output is not just empty because
    // systemctl failed.
    EXPECT_NE(enabled().find("steps.service"), std::string::npos);
    EXPECT_EQ(Read(M, StartupKind::Services).size(), 3u);
    EXPECT_TRUE(fs::exists(lib + "foo.service"));  // disabled, not deleted

    // Replaces the whole command, env included, with a path that does not exist. The next Delete
    // picks it up.
    places.Systemctl = {root + "/bin/no-systemctl-here"};
    const StartupChange failed = Delete(M, StartupKind::Services, "steps.service");
    EXPECT_FALSE(failed.Ok);
    EXPECT_EQ(failed.Reason, "systemctl could not be started");
}

TEST_F(StartupTreeTest, EnabledUserUnitsAreFoundAndDisabled) {
    if (SystemctlMissing())
        GTEST_SKIP() << "no systemctl";
    // Lies outside the config home, so systemctl is given the full path and links the unit in from
    // there.
    Write(root + "/units/sync.service",
          "[Service]\nExecStart=/home/u/bin/sync --every 5\n[Install]\nWantedBy=default.target\n");
    ASSERT_TRUE(Systemctl({"--user", "enable", root + "/units/sync.service"}).Ok());
    // Fixes where the enabling link lies, so that its absence after the deletion means something.
    EXPECT_TRUE(fs::is_symlink(places.ConfigHome + "/systemd/user/default.target.wants/sync.service"));
    EXPECT_EQ(Read(U, StartupKind::Services),
              (std::vector<StartupValue>{{"sync.service", "/home/u/bin/sync --every 5"}}));

    const auto enabled = [&] {
        return Systemctl({"--user", "list-unit-files", "--state=enabled", "--no-legend"}).out;
    };
    ASSERT_NE(enabled().find("sync.service"), std::string::npos);
    const StartupChange change = Delete(U, StartupKind::Services, "sync.service");
    EXPECT_TRUE(change.Ok) << change.Reason;
    EXPECT_EQ(enabled().find("sync.service"), std::string::npos);
    EXPECT_FALSE(fs::exists(places.ConfigHome + "/systemd/user/default.target.wants/sync.service"));
    EXPECT_TRUE(Read(U, StartupKind::Services).empty());
}

TEST_F(StartupTreeTest, BareProgramNamesAreFoundAsTheSystemWouldStartThem) {
    Write(root + "/bin/tool", "x");
    ::chmod((root + "/bin/tool").c_str(), 0755);
    // Same name in an earlier folder but without the execute bit: the search must pass it by and
    // go on.
    Write(root + "/units/tool", "not executable");
    fs::create_directories(root + "/units/dir");
    // Has a relative folder, one whose "tool" cannot be run, and one with a trailing slash. The
    // expected result has a single slash before "tool".
    const std::string path = "relative:" + root + "/units:" + root + "/bin/";
    EXPECT_EQ(LookUpProgram("tool", path), root + "/bin/tool");
    // A folder usually has execute bits too, but is no program.
    EXPECT_EQ(LookUpProgram("dir", path), "");
    EXPECT_EQ(LookUpProgram("absent", path), "");
    // A name with a slash is not searched for but returned as it is, even though no such file was
    // made here.
    EXPECT_EQ(LookUpProgram("./tool", path), "./tool");
    EXPECT_EQ(LookUpProgram("", path), "");
}

}  // namespace
}  // namespace vantry::test
