// Disconnecting everybody while a listed program runs: the list and its file, the check with
// its forced and restored modes, and the listing of running programs from /proc.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <csignal>
#include <filesystem>

#include "core/Server.h"
#include "platform/RunningPrograms.h"
#include "policy/Kick.h"
#include "policy/ProgramTrigger.h"
#include "support/FakeNetSource.h"
#include "support/FakeRunningPrograms.h"
#include "support/TestUtil.h"
#include "support/TickHarness.h"

namespace vantry::test {
namespace {

namespace fs = std::filesystem;

// Checks the program list and its file, the trigger that disconnects everybody while a listed
// program runs, and the /proc listing of running programs. In the trigger tests each tick applies
// the engine's disconnect rules, which run the trigger: the first match saves the current mode and
// forces KickAll, and the saved mode returns once no listed program is left. Those tests steer it
// by changing the settings and the fake listing between ticks. The file and /proc tests work in a
// scratch folder that goes away with its contents when the test ends, even after a failed ASSERT.
class TempDir {
  public:
    TempDir() {
        char tmpl[] = "/tmp/vantry-programs-XXXXXX";
        // mkdtemp fills in the X's in place, so the template must be a writable array; the result
        // is copied into path before that array goes out of scope.
        path = ::mkdtemp(tmpl);
    }
    ~TempDir() { fs::remove_all(path); }
    std::string path;
};

TEST(ProgramListTest, AddedUpperCasedSortedAndUniqueLetterCaseIgnored) {
    TProgramList list;
    FakeMessageBox box;
    list.Add("/usr/bin/zip", box);
    list.Add("/opt/App/run", box);
    // An empty path is ignored: it adds no entry and shows no message.
    list.Add("", box);
    list.Add("/usr/bin/Bash", box);
    EXPECT_EQ(list.Paths, (std::vector<std::string>{"/OPT/APP/RUN", "/USR/BIN/BASH", "/USR/BIN/ZIP"}));
    // Compared after upper-casing, so this is a duplicate: one message appears and the list stays
    // as it was.
    list.Add("/USR/bin/zip", box);
    EXPECT_EQ(box.Texts(), std::vector<std::string>{"Program already in programlist!"});
    EXPECT_TRUE(list.Contains("/usr/BIN/bash"));
    EXPECT_FALSE(list.Contains("/usr/bin/bas"));
    // Three entries have indices 0 to 2, so 3 is past the end and removes nothing; 0 then drops
    // "/OPT/APP/RUN".
    list.Remove(3);
    list.Remove(0);
    EXPECT_EQ(list.Paths, (std::vector<std::string>{"/USR/BIN/BASH", "/USR/BIN/ZIP"}));
}

TEST(ProgramListTest, FileRoundTripAndLoadedLinesShowSorted) {
    TempDir dir;
    const std::string path = dir.path + "/ProgramList.dat";
    TProgramList list;
    // A file that does not exist loads as an empty list.
    list.Load(path);
    EXPECT_TRUE(list.Paths.empty());
    ASSERT_TRUE(list.Save(path));
    EXPECT_TRUE(fs::exists(path));
    EXPECT_EQ(ReadFile(path), "");
    {
        FILE* f = std::fopen(path.c_str(), "wb");
        std::fputs("/B/TWO\r\n/a/one\r\n/C/THREE\r\n", f);
        std::fclose(f);
    }
    list.Load(path);
    // Load keeps the letter case, unlike Add, but sorts without regard to it. By plain byte order
    // "/a/one" would come last, as 'a' (97) is greater than 'C' (67).
    EXPECT_EQ(list.Paths, (std::vector<std::string>{"/a/one", "/B/TWO", "/C/THREE"}));
    ASSERT_TRUE(list.Save(path));
    EXPECT_EQ(ReadFile(path), "/a/one\r\n/B/TWO\r\n/C/THREE\r\n");
}

class TriggerTest : public ::testing::Test {
  protected:
    TriggerTest() {
        src.AddShare("docs", "/srv/docs");
        // This is the harness's own settings object; the engine reads the fixture's settings,
        // filled below.
        h.settings.Siren = false;
        settings.Idle = 0;
        settings.MaxNumber = 0;
        settings.Quake = true;
        // Set directly and not through Add, so the entries are written upper-cased here, the form
        // Add would give them.
        list.Paths = {"/OPT/GAME/RUN", "/USR/BIN/EDITOR"};
        // The trigger needs the engine to be built and the engine needs the trigger to run it, so
        // this link is made only when both exist.
        engine.ProgramTrigger = &trigger;
        h.cycle.ApplyDisconnectRules = [this] { engine.ApplyDisconnectRules(); };
        engine.SetDisconnectMode(DisconnectMode::KickList);
        h.AddComputer();
    }

    FakeNetSource src;
    TickHarness h{src};
    FakeLog log;
    KickSettings settings;
    TProgramList list;
    FakeRunningPrograms programs;
    TKickEngine engine{KickEnv{h.model, h.view, h.box, h.clock, log}, settings};
    TProgramTrigger trigger{engine, list, programs};
};

TEST_F(TriggerTest, NoListedProgramForManyTicksLeavesTheMode) {
    // Near misses: a listed path with a character added, and a listed path below another folder.
    // Only the whole path counts.
    programs.running = {"/usr/bin/bash", "/opt/game/run2", "/other/opt/game/run"};
    for (int i = 0; i < 5; ++i)
        h.Tick();
    EXPECT_EQ(engine.Mode(), DisconnectMode::KickList);
    // The programs are listed once per tick, whether or not anything matches.
    EXPECT_EQ(programs.listings, 5);
    EXPECT_TRUE(trigger.RunningListedPrograms.empty());
}

TEST_F(TriggerTest, AListedProgramForcesDisconnectAllInTheSameTickAndTheOldModeReturns) {
    src.Connect("docs", "PC1", "u");
    h.Tick();
    EXPECT_TRUE(src.kicks.empty());
    programs.running = {"/usr/bin/bash", "/opt/Game/run"};  // letter case ignored
    // The mode is forced before the rules are applied, so PC1, left alone by the tick before, is
    // disconnected in this one.
    h.Tick();
    EXPECT_EQ(engine.Mode(), DisconnectMode::KickAll);
    EXPECT_EQ(h.view.statusPanels[0].back(), "Disconnect mode: [Disconnect All]");
    ASSERT_EQ(src.kicks.size(), 1u);
    EXPECT_EQ(src.kicks[0].client, "\\\\PC1");
    EXPECT_EQ(trigger.ModeBeforePrograms, DisconnectMode::KickList);
    // Kept under the list's spelling, not the "/opt/Game/run" that was reported.
    EXPECT_EQ(trigger.RunningListedPrograms.count("/OPT/GAME/RUN"), 1u);
    programs.running = {"/usr/bin/bash"};
    h.Tick();
    EXPECT_EQ(engine.Mode(), DisconnectMode::KickList);
    EXPECT_EQ(h.view.statusPanels[0].back(), "Disconnect mode: [Use List]");
    EXPECT_TRUE(trigger.RunningListedPrograms.empty());
}

TEST_F(TriggerTest, TwoListedProgramsKeepTheModeForcedUntilTheLastEnds) {
    programs.running = {"/opt/game/run"};
    h.Tick();
    programs.running = {"/opt/game/run", "/usr/bin/editor"};
    h.Tick();
    EXPECT_EQ(trigger.RunningListedPrograms.size(), 2u);
    // A save at this point would store the forced KickAll, and the last program's end would then
    // restore that instead of KickList.
    EXPECT_EQ(trigger.ModeBeforePrograms, DisconnectMode::KickList) << "no second save";
    programs.running = {"/usr/bin/editor"};
    h.Tick();
    EXPECT_EQ(engine.Mode(), DisconnectMode::KickAll);
    programs.running = {};
    h.Tick();
    EXPECT_EQ(engine.Mode(), DisconnectMode::KickList);
}

TEST_F(TriggerTest, AModePickedByHandWhileForcedStaysUntilTheProgramEnds) {
    programs.running = {"/opt/game/run"};
    h.Tick();
    // Forcing happens only when the set of running listed programs stops being empty, so later
    // ticks and further programs leave this choice alone.
    engine.SetDisconnectMode(DisconnectMode::KickNobody);
    for (int i = 0; i < 3; ++i)
        h.Tick();
    EXPECT_EQ(engine.Mode(), DisconnectMode::KickNobody) << "not forced again";
    programs.running = {"/opt/game/run", "/usr/bin/editor"};
    h.Tick();
    EXPECT_EQ(engine.Mode(), DisconnectMode::KickNobody) << "a second program joins without forcing";
    programs.running = {};
    h.Tick();
    // What returns is the mode saved before the first program, not the one picked by hand.
    EXPECT_EQ(engine.Mode(), DisconnectMode::KickList);
}

TEST_F(TriggerTest, SwitchedOffOrUnavailableTheCheckDoesNotRun) {
    programs.running = {"/opt/game/run"};
    settings.Quake = false;
    h.Tick();
    // With Quake off the listing is not even asked for.
    EXPECT_EQ(programs.listings, 0);
    EXPECT_EQ(engine.Mode(), DisconnectMode::KickList);
    settings.Quake = true;
    engine.ProgramTrigger = nullptr;  // the listing is not available here
    h.Tick();
    EXPECT_EQ(engine.Mode(), DisconnectMode::KickList);
}

TEST_F(TriggerTest, SwitchedOffWhileForcedTheModeStaysForced) {
    // What the mode dialog writes at the end of such a run is the forced KickAll.
    programs.running = {"/opt/game/run"};
    h.Tick();
    // Restoring is part of the check itself, so with the check off the program's end goes
    // unnoticed.
    settings.Quake = false;
    programs.running = {};
    h.Tick();
    EXPECT_EQ(engine.Mode(), DisconnectMode::KickAll);
}

// ---- /proc ------------------------------------------------------------------------------------

TEST(RunningProgramsTest, AFakeProcFolderSkipsWhatCannotBeReadAndDropsTheDeletedMark) {
    TempDir root;
    const std::string proc = root.path + "/proc";
    fs::create_directories(proc + "/self");
    // The link is a valid one, so only the folder's name, which is not a number, can keep it out;
    // "abc" below is the same case.
    fs::create_symlink("/usr/bin/self", proc + "/self/exe");
    const auto process = [&](const std::string& pid, const std::string& target) {
        fs::create_directories(proc + "/" + pid);
        if (!target.empty())
            fs::create_symlink(target, proc + "/" + pid + "/exe");
    };
    // A file really named with the mark keeps it.
    const std::string marked = root.path + "/tool (deleted)";
    // The file must really exist: that is what sets process 31 apart from process 30, whose target
    // is gone and so loses the mark.
    FILE* f = std::fopen(marked.c_str(), "w");
    std::fclose(f);
    process("1", "/sbin/init");
    process("2", "");  // a kernel thread: no exe link
    process("30", root.path + "/gone/app (deleted)");
    process("31", marked);
    process("abc", "/not/a/process");
    fs::create_directories(proc + "/32");
    fs::create_directories(proc + "/32/exe");  // not a link

    ProcRunningPrograms listing(proc);
    EXPECT_TRUE(listing.Available());
    auto paths = listing.ListRunningPrograms();
    // Folder entries come in no fixed order, so both sides are sorted before comparing.
    std::sort(paths.begin(), paths.end());
    std::vector<std::string> want = {"/sbin/init", root.path + "/gone/app", marked};
    std::sort(want.begin(), want.end());
    EXPECT_EQ(paths, want);

    // A missing folder reports itself as unavailable and lists nothing.
    EXPECT_FALSE(ProcRunningPrograms(root.path + "/none").Available());
    EXPECT_TRUE(ProcRunningPrograms(root.path + "/none").ListRunningPrograms().empty());
}

TEST(RunningProgramsTest, TheRealProcListsARunningCopyByItsPathAlsoAfterItWasDeleted) {
    TempDir dir;
    const std::string copy = dir.path + "/vantry-sleeper";
    // A private copy has a path of its own, so another sleep running on the machine cannot satisfy
    // the check.
    fs::copy_file("/bin/sleep", copy);
    fs::permissions(copy, fs::perms::owner_all);
    // The child goes straight to exec. Should that fail, _exit ends it without running the test
    // program's exit handlers a second time.
    const pid_t pid = ::fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
        ::execl(copy.c_str(), copy.c_str(), "30", static_cast<char*>(nullptr));
        ::_exit(127);
    }
    ProcRunningPrograms listing;
    ASSERT_TRUE(listing.Available());
    const auto has = [&](const std::string& path) {
        const auto all = listing.ListRunningPrograms();
        return std::find(all.begin(), all.end(), path) != all.end();
    };
    // Until exec is done the child's link still names the test program, so the path may take a
    // moment to appear.
    EXPECT_TRUE(WaitUntil([&] { return has(copy); }, std::chrono::seconds(5)));
    // Linux lets a running program's file be removed; the process lives on and its exe link gains
    // " (deleted)".
    fs::remove(copy);
    EXPECT_TRUE(has(copy)) << "the deleted mark is not part of the path";
    ::kill(pid, SIGKILL);
    ::waitpid(pid, nullptr, 0);
    // The child has been reaped by now, so its /proc folder is gone and no waiting is needed.
    EXPECT_FALSE(has(copy));
}

}  // namespace
}  // namespace vantry::test
