// The trojan scanner against fake start-up keys: the size rule, the questions and their answers,
// the ignore list, the pending deletions, the scan log, Happy99/SKA and the busy flag.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <memory>
#include <sstream>

#include "guard/TrojanCheck.h"
#include "guard/TrojanTimer.h"
#include "guard/TrojansPage.h"
#include "support/FakeGuard.h"
#include "support/FakeView.h"
#include "support/TestUtil.h"

namespace vantry::test {
namespace {

namespace fs = std::filesystem;

// Each test fills fake start-up entries and a message box with scripted answers, makes a scanner
// over them, runs it, and then compares the recorded texts, the files on disk and the calls the
// fakes saw. Part of the scanner's state lives in files below a temporary folder, so making a
// second scanner in the same test acts as a restart of the program. Signature files are written
// before the scanner that uses them is made, while CheckSignature takes its values directly. The
// watch tests build on the same fixture and first run a scanner to create the store that later
// entries are compared with.
constexpr auto M = StartupRoot::Machine;
constexpr auto U = StartupRoot::User;
constexpr auto Svc = StartupKind::Services;
constexpr auto Prg = StartupKind::Programs;

// The whole text is compared, so the wording and the carriage return before the path both count.
// The path is the program alone, without its arguments.
std::string Question(const std::string& name, const std::string& path) {
    return "Vantry may have detected a file that contains the trojan \"" + name +
           "\", would you like to permanently delete it?\r" + path;
}

// Changes only ASCII letters and leaves other bytes as they are, so "/tmp/q" becomes "/TMP/Q". The
// ignore list tests use it to build the form the list holds on disk.
std::string UpperPath(std::string text) {
    for (char& c : text)
        c = static_cast<char>(c >= 'a' && c <= 'z' ? c - 'a' + 'A' : c);
    return text;
}

// Expected once the start-up entry has been removed, even when no file of that program was found
// to delete.
const char* const kRemoved =
    "Vantry has removed the trojan from registry startup, your computer will now shutdown.";

// Scanners made by one test share the fakes below, so a second scanner sees the entries, answers
// and log lines the first one left behind.
class ScannerTest : public ::testing::Test {
  protected:
    ScannerTest() {
        // mkdtemp writes the unique name over the X characters, so this must be a writable array
        // and not a pointer to a literal.
        char tmpl[] = "/tmp/vantry-trojans-XXXXXX";
        root = ::mkdtemp(tmpl);
        for (const char* sub : {"data", "config", "bin", "files"})
            fs::create_directories(root + "/" + sub);
        folders.ProgramDir = root + "/data";
        folders.SystemDir = root + "/config";
        folders.SignatureFile = root + "/TrojanSig.Vnk";
        // "files" is left off this path on purpose, so a bare name is found only when its program
        // was placed in "bin". The relative folder in front must not stop the search from reaching
        // it.
        folders.SearchPath = "relative/bin:" + root + "/bin";
    }
    ~ScannerTest() override { fs::remove_all(root); }

    // A file of exactly that many bytes; its path.
    std::string Program(const std::string& name, std::size_t size, const std::string& sub = "files") {
        // Size decides a match and the content plays no part, so a run of one letter is enough.
        // The temporary stream closes at the end of its statement, which puts all the bytes on
        // disk before the mode is changed.
        const std::string path = root + "/" + sub + "/" + name;
        std::ofstream(path, std::ios::binary) << std::string(size, 'x');
        ::chmod(path.c_str(), 0755);
        return path;
    }
    // Binary mode keeps the line ends exactly as the test wrote them. A second call replaces the
    // whole file.
    void Signatures(const std::string& text) {
        std::ofstream(folders.SignatureFile, std::ios::binary) << text;
    }
    std::string Data(const std::string& name) { return ReadFile(folders.ProgramDir + "/" + name); }
    std::string Config(const std::string& name) { return ReadFile(folders.SystemDir + "/" + name); }

    // The callbacks capture the fixture itself, so a scanner must not outlive the test that made
    // it. Constructing one already has effects on disk: deletions left pending by an earlier
    // scanner are carried out then.
    std::unique_ptr<TTrojanCheck> Make() {
        TrojanFacilities f{entries, box, shutdown, clock, log, progress};
        f.PlayAlert = [this] { ++alerts; };
        f.BringToFront = [this] { ++raised; };
        // Reads the flag at the time of the call, so a test can switch the watch on or off without
        // rebuilding the facilities.
        f.ScanForUnknown = [this] { return regCheck; };
        // Fixed date and time texts make each log line predictable: "6/19/99=10:22:17 PM No
        // trojans detected."
        f.FormatDate = [](TimeStamp) { return std::string("6/19/99"); };
        f.FormatTime = [](TimeStamp) { return std::string("10:22:17 PM"); };
        return std::make_unique<TTrojanCheck>(folders, f);
    }

    std::string root;
    TrojanFolders folders;
    FakeStartupEntries entries;
    FakeMessageBox box;
    FakeShutdown shutdown;
    FakeClock clock;
    FakeLog log;
    FakeScanProgress progress;
    bool regCheck = true;
    int alerts = 0;
    int raised = 0;
};

// The name ends at the first "=", the size lies between it and the first ">", and the threshold is
// the rest. An empty number counts as 0, so "A=>" gives 0 and 0. Without "=" both name and size
// are empty, yet "NoEquals>3" still has threshold 3. Blanks in the name are kept, and a blank
// before a number is accepted.
TEST(SignatureLine, NameSizeAndThresholdAreCutAtTheFirstMarks) {
    const struct {
        const char* line;
        const char* name;
        int size;
        int threshold;
    } cases[] = {
        {"NetBus=461312>0", "NetBus", 461312, 0},
        {"A=500>10", "A", 500, 10},
        {"A=>", "A", 0, 0},
        {"=5>1", "", 5, 1},
        {"NoEquals>3", "", 0, 3},
        {" Back Orifice =-3> 4", " Back Orifice ", -3, 4},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(SignatureName(c.line), c.name) << c.line;
        EXPECT_EQ(SignatureSize(c.line), c.size) << c.line;
        EXPECT_EQ(SignatureThreshold(c.line), c.threshold) << c.line;
    }
    // Not whole numbers: the scan stops with the conversion error.
    EXPECT_EQ(SignatureName("A=B=7>2"), "A");
    // The text between the first "=" and the ">" is "B=7", which is no number, although the name
    // "A" can still be read.
    EXPECT_THROW(SignatureSize("A=B=7>2"), std::runtime_error);
    EXPECT_THROW(SignatureThreshold("A=5"), std::runtime_error);  // no ">": the whole line
    // Everything after the first ">" is taken, here "1>2", so a second mark makes the threshold
    // unreadable.
    EXPECT_THROW(SignatureThreshold("A=5>1>2"), std::runtime_error);
    EXPECT_THROW(SignatureSize("A=5x>1"), std::runtime_error);
    // Eleven digits are beyond a 32-bit int, whose largest value is 2147483647, and must raise an
    // error rather than wrap round.
    EXPECT_THROW(SignatureSize("A=99999999999>1"), std::runtime_error);
    // A trailing blank is refused, unlike the leading one in "> 4" above.
    EXPECT_THROW(SignatureThreshold("A=1>2 "), std::runtime_error);
}

// The two functions differ on a leading blank. The signature one leaves the text whole if no blank
// follows the first character, but otherwise cuts at the very first blank, so " /usr/bin/x y"
// becomes empty. The watch one cuts at the first blank in either case.
TEST(SignatureLine, ProgramWordsOfACommandLine) {
    EXPECT_EQ(SignatureProgramWord("/usr/bin/x --a b"), "/usr/bin/x");
    EXPECT_EQ(SignatureProgramWord("/usr/bin/x"), "/usr/bin/x");
    EXPECT_EQ(SignatureProgramWord(" /usr/bin/x"), " /usr/bin/x");  // only a blank after the first counts
    EXPECT_EQ(SignatureProgramWord(" /usr/bin/x y"), "");
    EXPECT_EQ(WatchProgramWord(" /usr/bin/x"), "");
    EXPECT_EQ(WatchProgramWord("x y"), "x");
}

// Scrambled text is stored as lines in files, so a byte that turned into a line feed or carriage
// return would split a record in two. The round trip covers all 256 byte values, the line check
// only those that can occur in UTF-8.
TEST(Scrambling, RoundTripsAndKeepsUtf8OnOneLine) {
    std::string all;
    for (int b = 0; b < 256; ++b)
        all += static_cast<char>(b);
    EXPECT_EQ(Unscramble(Scramble(all)), all);
    EXPECT_NE(Scramble("/usr/bin/x"), "/usr/bin/x");
    for (int b = 0; b < 256; ++b) {
        if (b == 0xC0 || b == 0xC1 || b >= 0xF5)
            continue;  // never in UTF-8
        const std::string one = Scramble(std::string(1, static_cast<char>(b)));
        EXPECT_NE(one, "\n") << b;
        EXPECT_NE(one, "\r") << b;
    }
}

// With size 500 and threshold 10 the accepted range is 490 to 510, both ends included. 489 and 511
// lie one byte outside and raise no question.
TEST_F(ScannerTest, SizeRuleIncludesBothBoundsOnly) {
    Signatures("Tester=500>10\r\n");
    for (int size : {489, 490, 510, 511})
        entries.Add(M, Prg, "p" + std::to_string(size), Program("p" + std::to_string(size), size));
    // One answer is used for each box in the order shown. No leaves entry and file alone, which is
    // why nothing is deleted and no shutdown is requested below.
    box.answers = {BoxAnswer::No, BoxAnswer::No};
    Make()->Scan(false, false);
    EXPECT_EQ(box.Texts(), (std::vector<std::string>{Question("Tester", root + "/files/p490"),
                                                     Question("Tester", root + "/files/p510")}));
    EXPECT_EQ(box.buttons, (std::vector<BoxButtons>{BoxButtons::YesNoIgnore, BoxButtons::YesNoIgnore}));
    EXPECT_EQ(box.shown[0].first, BoxKind::Warning);
    // The sound and the raising of the window come once for each question, not once for each scan.
    EXPECT_EQ(alerts, 2);
    EXPECT_EQ(raised, 2);
    EXPECT_EQ(entries.deleted.size(), 0u);
    EXPECT_EQ(shutdown.requests, 0);
}

// Threshold 0 demands exactly 500 bytes. "far" has that size on disk, but it cannot be found by
// its bare name, so its size counts as 0 and it does not match.
TEST_F(ScannerTest, ArgumentsAreCutOffAndBareNamesComeFromTheSearchPath) {
    const std::string full = Program("agent", 500);
    Program("helper", 500, "bin");
    Program("far", 500);  // not on the search path
    entries.Add(M, Svc, "a.service", full + " --daemon -x");
    entries.Add(U, Prg, "h.desktop", "helper --tray");
    entries.Add(U, Prg, "f.desktop", "far");
    box.answers = {BoxAnswer::No, BoxAnswer::No};
    auto scanner = Make();
    // The result says that something matched, whatever the user answered: both answers here are No
    // and it is still true.
    EXPECT_TRUE(scanner->CheckSignature("T", 500, 0));
    EXPECT_EQ(box.Texts(),
              (std::vector<std::string>{Question("T", full), Question("T", root + "/bin/helper")}));
}

// Size 3 with threshold 5 gives the range -2 to 8, which holds the 0 of a missing file. The entry
// with an empty command line raises no question, although it has no file either.
TEST_F(ScannerTest, AMissingFileIsSizeZeroAndYesLeavesANameFoundNowhereAlone) {
    // A signature whose size is not above its threshold matches every missing program.
    entries.Add(U, Prg, "gone.desktop", "nowhere-to-be-found --x");
    entries.Add(U, Prg, "empty.desktop", "");
    // A file of that name in the working folder is not what the entry would start.
    const fs::path before = fs::current_path();
    // Moving into "files" makes a lookup in the working folder hit the decoy file, so the test
    // would notice if such a lookup were used to pick the file to delete.
    fs::current_path(root + "/files");
    std::ofstream("nowhere-to-be-found") << "mine";
    auto scanner = Make();
    EXPECT_TRUE(scanner->CheckSignature("Zero", 3, 5));  // answered Yes
    // The working folder belongs to the whole process, so it is put back before the checks and
    // before the fixture removes the tree.
    fs::current_path(before);
    EXPECT_EQ(box.Texts(), (std::vector<std::string>{Question("Zero", "nowhere-to-be-found"), kRemoved}));
    EXPECT_EQ(entries.deleted, std::vector<std::string>{"gone.desktop"});
    EXPECT_TRUE(fs::exists(root + "/files/nowhere-to-be-found"));
    // No file was found, so there is nothing to queue for deletion at the next start.
    EXPECT_FALSE(fs::exists(folders.ProgramDir + "/DLINK.BIN"));
}

// The 500-byte tool fits both signatures, the first exactly and the second through its range 495
// to 505. Ignore on the first question must silence the second one within the same scan, so the
// list is consulted again for each signature.
TEST_F(ScannerTest, IgnoredOnceIsNeverAskedAgainAndListedOnce) {
    Signatures("First=500>0\r\nSecond=500>5\r\n");
    const std::string path = Program("tool", 500);
    entries.Add(U, Prg, "tool.desktop", path + " -q");
    box.answers = {BoxAnswer::Ignore};
    auto scanner = Make();
    scanner->Scan(false, false);
    EXPECT_EQ(box.Texts(), std::vector<std::string>{Question("First", path)});
    EXPECT_FALSE(scanner->Busy());
    // The list holds one scrambled line per program, in upper case and without the argument "-q".
    EXPECT_EQ(Config("VN2.IGN"), Scramble(UpperPath(path)) + "\r\n");
    // Adding the path in its original case must find the upper-case line already there and write
    // no second one.
    scanner->AddToIgnoreList(path);
    EXPECT_EQ(Config("VN2.IGN"), Scramble(UpperPath(path)) + "\r\n");
    // Letter case plays no part; a new scanner reads the list back.
    auto next = Make();
    EXPECT_TRUE(next->IsIgnored(UpperPath(path)));
    next->Scan(false, false);
    // The count covers the whole test, so neither the second signature nor the second scanner
    // asked again.
    EXPECT_EQ(box.shown.size(), 1u);
}

// An answer for one entry must not end the walk through its key: both No and Ignore go on to the
// next match.
TEST_F(ScannerTest, SeveralMatchesInOneKeyAreAskedOneAfterAnother) {
    Signatures("T=100>0\r\n");
    for (const char* n : {"a", "b", "c"})
        entries.Add(M, Prg, n, Program(n, 100));
    box.answers = {BoxAnswer::No, BoxAnswer::Ignore, BoxAnswer::No};
    std::vector<bool> busyWhileAsked;
    auto scanner = Make();
    // The hook runs while a box is open, which is the only moment at which the busy flag can be
    // seen from outside during a scan.
    box.whileShown = [&] { busyWhileAsked.push_back(scanner->Busy()); };
    scanner->Scan(true, false);
    EXPECT_EQ(box.Texts(),
              (std::vector<std::string>{Question("T", root + "/files/a"), Question("T", root + "/files/b"),
                                        Question("T", root + "/files/c")}));
    EXPECT_EQ(busyWhileAsked, (std::vector<bool>{true, true, true}));
    EXPECT_FALSE(scanner->Busy());
    // Three entries matched one signature and the status still says 1, so the count follows
    // signatures rather than entries.
    EXPECT_EQ(progress.status, "1 trojans were found.");
}

TEST_F(ScannerTest, YesRemovesEntryAndFileQueuesItAndAsksForTheShutdown) {
    const std::string path = Program("bad", 700);
    const std::string other = Program("worse", 700);
    entries.Add(U, Svc, "bad.service", path + " -run");
    entries.Add(U, Svc, "worse.service", other);
    // The notice of removal takes an answer as well, so the Ok in the middle is needed to keep the
    // No for the second question.
    box.answers = {BoxAnswer::Yes, BoxAnswer::Ok, BoxAnswer::No};
    auto scanner = Make();
    std::vector<bool> busy;
    box.whileShown = [&] { busy.push_back(scanner->Busy()); };
    EXPECT_TRUE(scanner->CheckSignature("Bad", 700, 0));
    EXPECT_EQ(box.Texts(),
              (std::vector<std::string>{Question("Bad", path), kRemoved, Question("Bad", other)}));
    EXPECT_EQ(busy, (std::vector<bool>{true, true, true}));  // still set after Yes, for the rest of the key
    EXPECT_EQ(entries.deleted, std::vector<std::string>{"bad.service"});
    EXPECT_FALSE(fs::exists(path));
    // The file is deleted at once and its path is queued too. A path whose file is already gone by
    // the next start only causes a log line there.
    EXPECT_EQ(Data("DLINK.BIN"), Scramble(path) + "\r\n");
    EXPECT_EQ(shutdown.requests, 1);
    // The fake refuses the shutdown. The scanner logs the reason and goes on, so a failed shutdown
    // does not break off the scan.
    EXPECT_EQ(log.lines.back(),
              "The computer could not be shut down: a test never switches the computer off");
    EXPECT_FALSE(scanner->Busy());
}

// The entry has to go before the file is touched. If its removal fails, the file stays, nothing is
// queued and no shutdown is requested, yet the call still reports a match.
TEST_F(ScannerTest, YesWhoseEntryCannotBeRemovedSaysSoKeepsTheFileAndShutsNothingDown) {
    const std::string path = Program("bad", 700);
    entries.Add(M, Svc, "bad.service", path);
    entries.refuseDelete["bad.service"] = "Access denied.";
    box.answers = {BoxAnswer::Yes, BoxAnswer::Ok};
    auto scanner = Make();
    EXPECT_TRUE(scanner->CheckSignature("Bad", 700, 0));
    EXPECT_EQ(box.Texts(),
              (std::vector<std::string>{
                  Question("Bad", path),
                  "Vantry could not remove the trojan from registry startup: Access denied.\r" + path}));
    EXPECT_TRUE(fs::exists(path)) << "the entry still starts it; the next scan asks again";
    EXPECT_FALSE(fs::exists(folders.ProgramDir + "/DLINK.BIN"));
    EXPECT_EQ(shutdown.requests, 0);
    EXPECT_EQ(log.lines.back(), "The start-up entry bad.service could not be removed: Access denied.");
    EXPECT_FALSE(scanner->Busy());
}

// Paths are stored joined by commas. The list has one deletable file, five paths that must be
// refused or fail, and an empty piece between two commas that is passed over in silence, which
// gives six log lines in list order.
TEST_F(ScannerTest, PendingDeletionsAtStartDeleteOnlyRegularFilesThroughRealFolders) {
    const std::string file = Program("left", 10);
    const std::string target = Program("target", 10);
    const std::string link = root + "/files/link";
    fs::create_symlink(target, link);
    fs::create_directories(root + "/files/folder");
    fs::create_directory_symlink(root + "/files", root + "/viadir");
    // The last part of this path is a regular file, but a folder on the way is a link. Checking
    // only the last part would delete the target outside its real folder.
    const std::string throughLink = root + "/viadir/target";
    const std::string pending = file + "," + root + "/files/folder," + link + "," + throughLink +
                                ",relative/x,," + root + "/files/missing";
    // Spread over two lines: they are joined without separators.
    std::ofstream(folders.ProgramDir + "/DLINK.BIN", std::ios::binary)
        << Scramble(pending.substr(0, 7)) << "\r\n"
        << Scramble(pending.substr(7)) << "\r\n";
    // The constructor does the work, so the scanner itself can be dropped at once.
    Make();
    EXPECT_FALSE(fs::exists(file));
    EXPECT_TRUE(fs::is_directory(root + "/files/folder"));
    EXPECT_TRUE(fs::is_symlink(link));
    EXPECT_TRUE(fs::exists(target));
    // The list is removed after one pass even though some paths were refused, so they are not
    // tried again at later starts.
    EXPECT_FALSE(fs::exists(folders.ProgramDir + "/DLINK.BIN"));
    ASSERT_EQ(log.lines.size(), 6u);
    EXPECT_EQ(log.lines[0], "Deleted " + file + ", left from an earlier trojan removal.");
    EXPECT_EQ(log.lines[1],
              "Did not delete " + root + "/files/folder, left from an earlier trojan removal: a folder.");
    EXPECT_EQ(log.lines[2],
              "Did not delete " + link + ", left from an earlier trojan removal: a symbolic link.");
    EXPECT_EQ(log.lines[3], "Did not delete " + throughLink +
                                ", left from an earlier trojan removal: a symbolic link or file on the way.");
    EXPECT_EQ(log.lines[4],
              "Did not delete relative/x, left from an earlier trojan removal: not an absolute path.");
    // Only the beginning is compared, which leaves the reason for the missing file open.
    EXPECT_EQ(log.lines[5].rfind("Did not delete " + root + "/files/missing, left from", 0), 0u);
}

// Queueing only writes the list, so the file is still there until the next scanner is made.
TEST_F(ScannerTest, AQueuedDeletionRunsAtTheNextStartAndACommaIsNeverQueued) {
    const std::string path = Program("busy", 10);
    Make()->QueuePendingDeletion(path);
    EXPECT_TRUE(fs::exists(path));
    Make();
    EXPECT_FALSE(fs::exists(path));

    // The comma separates paths in the list, so this name would be read back as the different path
    // ending in "a". It is refused and logged instead.
    const std::string tricky = Program("a,", 10);
    const std::string innocent = Program("b", 10);
    Make()->QueuePendingDeletion(tricky);
    EXPECT_FALSE(fs::exists(folders.ProgramDir + "/DLINK.BIN"));
    EXPECT_EQ(log.lines.back(),
              "Not queued for deletion at the next start (the name holds a comma): " + tricky);
    EXPECT_TRUE(fs::exists(innocent));
}

// The first argument of Scan chooses between a visible and a hidden run. The hidden clean run
// between the two visible ones must leave no line.
TEST_F(ScannerTest, OnlyAManualCleanScanWritesTheLog) {
    Signatures("T=100>0\r\n");
    auto scanner = Make();
    scanner->Scan(true, true);  // clean
    EXPECT_EQ(Data("TrojanLog.Vnk"), "6/19/99=10:22:17 PM No trojans detected.\r\n");
    scanner->Scan(false, false);  // background
    scanner->Scan(true, true);
    EXPECT_EQ(Data("TrojanLog.Vnk"),
              "6/19/99=10:22:17 PM No trojans detected.\r\n6/19/99=10:22:17 PM No trojans detected.\r\n");
    // Entries are read anew on each scan, so the same scanner finds a program added after it was
    // made.
    entries.Add(M, Prg, "x", Program("x", 100));
    box.answers = {BoxAnswer::No};
    scanner->Scan(true, true);  // found one
    EXPECT_EQ(scanner->ScanLog().size(), 2u);
    // Two log lines' worth of bytes shows that the scan with a match appended nothing.
    EXPECT_EQ(Data("TrojanLog.Vnk").size(),
              2 * std::string("6/19/99=10:22:17 PM No trojans detected.\r\n").size());
    EXPECT_TRUE(scanner->ClearScanLog());
    // Clearing empties the log text rather than leaving old lines for the next scan to append to.
    EXPECT_EQ(Data("TrojanLog.Vnk"), "");
}

// Of the three signature lines only "Alpha" has a name, so the blank line and "=2>0" show no step
// of their own. The full call list fixes the order, with the hold before the close so that the
// result can be read.
TEST_F(ScannerTest, TheProgressWindowShowsEachStepAndPausesOnlyWhenShown) {
    Signatures("Alpha=1>0\r\n\r\n=2>0\r\n");
    auto scanner = Make();
    scanner->Scan(true, false);
    EXPECT_EQ(progress.calls,
              (std::vector<std::string>{"open shown", "status: Scanning for trojans...",
                                        "detail: Scanning for: Alpha", "detail: Scanning for: Unknown",
                                        "detail: Scanned for known signatures.",
                                        "status: No trojans detected.", "hold", "close"}));
    // Without this the first run's "hold" would be counted for the hidden run.
    progress.calls.clear();
    scanner->Scan(false, false);
    EXPECT_EQ(progress.calls.front(), "open hidden");
    EXPECT_EQ(std::count(progress.calls.begin(), progress.calls.end(), "hold"), 0);
    EXPECT_EQ(progress.calls.back(), "close");
}

// "12k" is no number, so the error leaves Scan after a good line has been handled. The window and
// the busy flag must be reset on that way out too, or later scans would be refused.
TEST_F(ScannerTest, ABadSignatureLineStopsTheScanAndClosesTheWindow) {
    Signatures("Good=1>0\r\nBad=12k>0\r\n");
    auto scanner = Make();
    EXPECT_THROW(scanner->Scan(true, true), std::runtime_error);
    EXPECT_FALSE(progress.open);
    EXPECT_FALSE(scanner->Busy());
}

TEST_F(ScannerTest, Happy99IsRemovedAndItsSocketLibraryPutAside) {
    for (const char* n : {"SKA.EXE", "SKA.DLL"})
        std::ofstream(folders.SystemDir + "/" + n) << "worm";
    std::ofstream(folders.SystemDir + "/WSOCK32.SKA") << "saved library";
    // An older copy already has the target name, so putting the saved library aside must replace
    // it and not fail.
    std::ofstream(folders.SystemDir + "/WSOCK32.VN2") << "older copy";
    entries.runOnce = std::map<std::string, std::string>{{"Ska.exe", "ska.exe"}, {"Other", "keep"}};
    // With the watch off, the boxes seen below come from the worm check alone.
    regCheck = false;
    auto scanner = Make();
    // Looks only; the files and the run-once value are still in place for the scan that follows.
    EXPECT_TRUE(scanner->Happy99Present());
    scanner->Scan(true, false);
    EXPECT_EQ(box.Texts(),
              (std::vector<std::string>{
                  "The trojan virus Happy99/SKA has been detected on this computer.Click OK to continue.",
                  "The trojan virus Happy99/SKA has been removed. You must now reboot your computer."}));
    for (const char* n : {"SKA.EXE", "SKA.DLL", "WSOCK32.SKA"})
        EXPECT_FALSE(fs::exists(folders.SystemDir + "/" + n)) << n;
    EXPECT_EQ(Config("WSOCK32.VN2"), "saved library");
    const std::string sys = folders.SystemDir;
    // The worm's own value goes and unrelated ones stay. The added command copies the saved
    // library over the current one at the next start, and /Y lets it overwrite without a prompt.
    EXPECT_EQ(*entries.runOnce,
              (std::map<std::string, std::string>{
                  {"Other", "keep"},
                  {"VN2KSKA", "command /C copy " + sys + "/WSOCK32.VN2 " + sys + "/WSOCK32.DLL /Y"}}));
    EXPECT_EQ(shutdown.requests, 1);
    EXPECT_EQ(progress.status, "No trojans detected.");  // the worm is not a signature match
}

// A single worm file is enough for detection, and the absent ones cause no error. The run-once key
// is optional and must not be created just to hold the copy command.
TEST_F(ScannerTest, Happy99WithoutARunOnceKeyStillCleansTheFiles) {
    std::ofstream(folders.SystemDir + "/SKA.EXE") << "worm";
    regCheck = false;
    Make()->Scan(false, false);
    EXPECT_FALSE(fs::exists(folders.SystemDir + "/SKA.EXE"));
    EXPECT_FALSE(entries.runOnce.has_value());
    EXPECT_EQ(shutdown.requests, 1);
}

TEST_F(ScannerTest, NoSecondScanStartsWhileAQuestionIsOpen) {
    Signatures("T=100>0\r\n");
    entries.Add(M, Prg, "x", Program("x", 100));
    auto scanner = Make();
    FakeScanTimer timer;
    FakeScanIndicator indicator;
    TTrojanTimer trojanTimer(timer, indicator);
    int shownTab = 0;
    TTrojansPage page(*scanner, timer, {[&] { ++shownTab; }, {}});
    // Starts at -1 so that the check for 0 also fails if the hook never ran.
    int readsWhileAsked = -1;
    box.answers = {BoxAnswer::No};
    box.whileShown = [&] {
        // Compares the number of entry reads before and after the tick and the click. A second
        // scan would have to read the entries and so raise it.
        const int before = entries.reads;
        trojanTimer.TrojanTimerTimer(*scanner);
        page.ScanNowClick();
        readsWhileAsked = entries.reads - before;
        // Clears the hook so that a further box would not start the tick and the click again.
        box.whileShown = nullptr;
    };
    scanner->Scan(false, false);
    EXPECT_EQ(readsWhileAsked, 0);
    EXPECT_EQ(box.shown.size(), 1u);
    EXPECT_EQ(page.Status(), "Scanning for trojans");  // the button found the scanner busy
    // The button still switches to its tab, and the tick still turns the indicator green, although
    // neither gets a scan.
    EXPECT_EQ(shownTab, 1);
    EXPECT_EQ(indicator.colours, std::vector<IndicatorColour>{IndicatorColour::Green});
}

// ---------------------------------------------------------------------------------------------
// The watch for new start-up entries.

std::string WatchQuestion(const std::string& data) {
    // Shows the full command line with arguments, unlike the signature question. The later notice
    // names only the program, so "/opt/s --changed" is confirmed as "/opt/s".
    return data +
           "\rVantry is just performing a safety check!\rDo you want this program to start everytime you run "
           "Windows?";
}

class WatchTest : public ScannerTest {
  protected:
    // getline stops at the line feed and leaves the carriage return of each stored line. The
    // comparison yields 1 when it is there and so takes one character off the length.
    std::vector<std::string> StoreLines() {
        std::vector<std::string> lines;
        std::istringstream in(Data("RegStore25.Vnk"));
        for (std::string line; std::getline(in, line);)
            lines.push_back(line.substr(0, line.size() - (!line.empty() && line.back() == '\r')));
        return lines;
    }
};

// A stored line is this key, "=" and the data. It does not say which root the entry came from, so
// machine and user programs share one set of known data.
const std::string kRun = "Software\\Microsoft\\Windows\\CurrentVersion\\Run";
const std::string kRunServices = "Software\\Microsoft\\Windows\\CurrentVersion\\RunServices";

// Without a store there is nothing to compare with, so the first run takes what it finds as known.
// Services are written before programs and machine programs before user ones.
TEST_F(WatchTest, TheFirstRunRecordsEveryEntryWithoutAsking) {
    entries.Add(M, Svc, "ssh.service", "/usr/sbin/sshd -D");
    entries.Add(M, Prg, "applet.desktop", "nm-applet");
    entries.Add(U, Prg, "mine.desktop", "/home/u/bin/mine --x");
    auto scanner = Make();
    EXPECT_FALSE(scanner->StoreLoaded());
    scanner->Scan(true, true);
    EXPECT_TRUE(box.shown.empty());
    EXPECT_EQ(StoreLines(), (std::vector<std::string>{kRunServices + "=/usr/sbin/sshd -D",
                                                      kRun + "=nm-applet", kRun + "=/home/u/bin/mine --x"}));
    EXPECT_TRUE(scanner->StoreLoaded());
    // A new scanner has to find the store in the file, so this shows that it was saved and not
    // only kept in memory.
    EXPECT_TRUE(Make()->StoreLoaded());
}

// An entry is known when both its key and its full data match a stored pair, ignoring letter case.
// The value's name and root play no part, but a changed argument makes the entry new.
TEST_F(WatchTest, WhatIsNewAndWhatIsNot) {
    entries.Add(M, Prg, "a.desktop", "/opt/a --one");
    entries.Add(M, Svc, "s.service", "/opt/s");
    auto scanner = Make();
    scanner->WatchStartupEntries();  // first run
    const struct {
        const char* key;
        const char* data;
        bool isNew;
    } cases[] = {
        {kRun.c_str(), "/opt/a --one", false},
        {kRun.c_str(), "/OPT/A --ONE", false},  // letter case plays no part
        {"software\\microsoft\\windows\\currentversion\\run", "/opt/a --one", false},
        {kRun.c_str(), "/opt/a --two", true},          // changed arguments
        {kRunServices.c_str(), "/opt/a --one", true},  // Run and RunServices are kept apart
        {kRunServices.c_str(), "/opt/s", false},
    };
    for (const auto& c : cases)
        EXPECT_EQ(scanner->IsNewStartupEntry(c.key, c.data), c.isNew) << c.key << " " << c.data;

    // A renamed value with the same data, and the same entry under the other root: known.
    entries.Key(M, Prg).clear();
    entries.Add(U, Prg, "renamed.desktop", "/opt/a --one");
    // Changed arguments: asked again.
    entries.Add(M, Svc, "s2.service", "/opt/s --changed");
    // Only the question needs a scripted answer here; the notice after it changes nothing.
    box.answers = {BoxAnswer::Yes};
    scanner->WatchStartupEntries();
    EXPECT_EQ(box.Texts(), (std::vector<std::string>{WatchQuestion("/opt/s --changed"),
                                                     "/opt/s has been marked as a safe registry setting."}));
    EXPECT_EQ(box.buttons.at(0), BoxButtons::YesNo);
    EXPECT_EQ(box.shown.at(0).first, BoxKind::Warning);
}

// After one question the rest of that key waits for the next run, while other keys are still
// handled. So new3 and new1 come in the first run and new2 in the second. new3 was added last but
// comes first, because services are walked before programs.
TEST_F(WatchTest, TwoNewValuesInOneKeyAreAskedOverTwoRuns) {
    entries.Add(U, Prg, "old.desktop", "/opt/old");
    auto scanner = Make();
    scanner->WatchStartupEntries();
    entries.Add(U, Prg, "new1.desktop", "/opt/new1");
    entries.Add(U, Prg, "new2.desktop", "/opt/new2");
    entries.Add(M, Svc, "new3.service", "/opt/new3");  // another key: same run
    box.answers = {BoxAnswer::Yes, BoxAnswer::Ok, BoxAnswer::Yes, BoxAnswer::Ok};
    scanner->WatchStartupEntries();
    EXPECT_EQ(box.Texts(),
              (std::vector<std::string>{
                  WatchQuestion("/opt/new3"), "/opt/new3 has been marked as a safe registry setting.",
                  WatchQuestion("/opt/new1"), "/opt/new1 has been marked as a safe registry setting."}));
    // Drops the recorded texts so that index 0 below is the second run's first box. The alert
    // count is kept and reaches 3, one for each question and none for the notices.
    box.shown.clear();
    scanner->WatchStartupEntries();
    EXPECT_EQ(box.Texts().at(0), WatchQuestion("/opt/new2"));
    EXPECT_EQ(alerts, 3);
}

// The two answers silence the question in different ways: No takes the entry out of start-up and
// stores nothing, while Yes appends it to the store.
TEST_F(WatchTest, NoRemovesYesStoresAndNeitherIsAskedAgain) {
    entries.Add(M, Prg, "base.desktop", "/opt/base");
    Make()->WatchStartupEntries();
    entries.Add(M, Prg, "rejected.desktop", "/opt/rejected -a");
    entries.Add(U, Prg, "accepted.desktop", "/opt/accepted -b");
    box.answers = {BoxAnswer::No, BoxAnswer::Ok, BoxAnswer::Yes, BoxAnswer::Ok};
    auto scanner = Make();
    scanner->WatchStartupEntries();
    EXPECT_EQ(box.Texts(),
              (std::vector<std::string>{WatchQuestion("/opt/rejected -a"), "Registry setting removed.",
                                        WatchQuestion("/opt/accepted -b"),
                                        "/opt/accepted has been marked as a safe registry setting."}));
    EXPECT_EQ(entries.deleted, std::vector<std::string>{"rejected.desktop"});
    EXPECT_EQ(StoreLines().back(), kRun + "=/opt/accepted -b");
    box.shown.clear();
    scanner->WatchStartupEntries();
    // A fresh scanner stays silent only if the accepted entry reached the file.
    Make()->WatchStartupEntries();
    EXPECT_TRUE(box.shown.empty());
}

// The entry is neither removed nor stored, so the next run finds it new again. The watch adds the
// full stop itself, which is why the refusal text is given without one.
TEST_F(WatchTest, AFailedRemovalSaysSoAndIsAskedAgain) {
    entries.Add(M, Svc, "base.service", "/opt/base");
    Make()->WatchStartupEntries();
    entries.Add(M, Svc, "stuck.service", "/opt/stuck");
    entries.refuseDelete["stuck.service"] = "Access denied";
    box.answers = {BoxAnswer::No, BoxAnswer::Ok, BoxAnswer::No, BoxAnswer::Ok};
    auto scanner = Make();
    scanner->WatchStartupEntries();
    scanner->WatchStartupEntries();
    EXPECT_EQ(box.Texts(),
              (std::vector<std::string>{
                  WatchQuestion("/opt/stuck"), "Registry setting could not be removed: Access denied.",
                  WatchQuestion("/opt/stuck"), "Registry setting could not be removed: Access denied."}));
}

// Closing the box counts as neither Yes nor No: the entry stays in start-up and out of the store,
// so the question returns.
TEST_F(WatchTest, ABoxClosedWithoutAnAnswerChangesNothingAndAsksAgain) {
    entries.Add(M, Svc, "base.service", "/opt/base");
    Make()->WatchStartupEntries();
    entries.Add(M, Svc, "late.service", "/opt/late");
    box.answers = {BoxAnswer::Cancel, BoxAnswer::Cancel};
    auto scanner = Make();
    scanner->WatchStartupEntries();
    scanner->WatchStartupEntries();
    EXPECT_EQ(box.Texts(),
              (std::vector<std::string>{WatchQuestion("/opt/late"), WatchQuestion("/opt/late")}));
    EXPECT_TRUE(entries.deleted.empty());
    EXPECT_EQ(StoreLines(), std::vector<std::string>{kRunServices + "=/opt/base"});
}

TEST_F(WatchTest, WithTheWatchOffNothingRunsAndTheStoreIsKept) {
    entries.Add(M, Prg, "a.desktop", "/opt/a");
    Make()->Scan(false, false);
    const std::string stored = Data("RegStore25.Vnk");
    entries.Add(M, Prg, "b.desktop", "/opt/b");
    regCheck = false;
    // With the file gone, a scan that still recorded entries while the watch is off would create
    // it again and be noticed.
    fs::remove(folders.ProgramDir + "/RegStore25.Vnk");
    auto scanner = Make();
    scanner->Scan(true, true);
    EXPECT_FALSE(fs::exists(folders.ProgramDir + "/RegStore25.Vnk"));
    EXPECT_TRUE(box.shown.empty());
    std::ofstream(folders.ProgramDir + "/RegStore25.Vnk", std::ios::binary) << stored;
    regCheck = true;
    box.answers = {BoxAnswer::Yes};
    // The restored store knows "/opt/a" but not the entry added while the watch was off, so that
    // one is asked about now.
    Make()->Scan(false, false);  // compares against the store that was there
    EXPECT_EQ(box.Texts().at(0), WatchQuestion("/opt/b"));
}

// The match alone is enough to skip the watch, even with No as the answer. The first run would
// have created the store, so its absence is the proof.
TEST_F(WatchTest, AFoundTrojanSkipsTheWatch) {
    Signatures("T=5>0\r\n");
    entries.Add(M, Prg, "t.desktop", Program("t", 5));
    box.answers = {BoxAnswer::No};
    Make()->Scan(false, false);
    EXPECT_FALSE(fs::exists(folders.ProgramDir + "/RegStore25.Vnk"));
}

// A store without lines gives nothing to compare with, so an entry added after an empty first run
// raises no question, either in the same scanner or in a new one.
TEST_F(WatchTest, AnEmptyFirstRunNeverReportsAndIgnoredProgramsAreNeverAsked) {
    auto scanner = Make();
    scanner->WatchStartupEntries();
    EXPECT_EQ(Data("RegStore25.Vnk"), "");
    entries.Add(M, Prg, "late.desktop", "/opt/late");
    scanner->WatchStartupEntries();
    Make()->WatchStartupEntries();
    EXPECT_TRUE(box.shown.empty());

    // The second half needs a store with at least one line, or silence would prove nothing about
    // the ignore list.
    fs::remove(folders.ProgramDir + "/RegStore25.Vnk");
    entries.Key(M, Prg).clear();
    entries.Add(M, Prg, "base.desktop", "/opt/base");
    Make()->WatchStartupEntries();
    entries.Add(U, Prg, "quiet.desktop", "/opt/quiet --now");
    auto next = Make();
    // The watch looks up the program without "--now" and regardless of case, so this entry covers
    // "/opt/quiet --now".
    next->AddToIgnoreList("/OPT/QUIET");  // as the signature check stores it: no folder added
    next->WatchStartupEntries();
    EXPECT_TRUE(box.shown.empty());
}

// Each scanner compares with the copy of the store it loaded when made. Yes in the second scanner
// updates the file but not the first one's copy, so the order of creation here is what brings the
// question back.
TEST_F(WatchTest, AnEntryAcceptedByTheStartUpScannerIsAskedAgainByTheMainOne) {
    entries.Add(M, Prg, "base.desktop", "/opt/base");
    Make()->WatchStartupEntries();
    entries.Add(U, Prg, "new.desktop", "/opt/new");
    auto mainScanner = Make();  // created first, with the window
    box.answers = {BoxAnswer::Yes, BoxAnswer::Ok, BoxAnswer::Yes, BoxAnswer::Ok};
    Make()->Scan(true, false);  // the start-up scanner
    mainScanner->Scan(false, false);
    EXPECT_EQ(box.Texts().at(0), WatchQuestion("/opt/new"));
    EXPECT_EQ(box.Texts().at(2), WatchQuestion("/opt/new"));
    // The file is then the main scanner's copy: the entry once.
    const auto lines = StoreLines();
    // Saving writes the scanner's own copy over the file. Appending to it would have left the
    // entry twice.
    EXPECT_EQ(std::count(lines.begin(), lines.end(), kRun + "=/opt/new"), 1);
}

TEST_F(WatchTest, AStoreThatCannotBeWrittenStopsTheScan) {
    // A folder that is not empty holds the name of the temporary file, so it can neither be opened
    // for writing nor simply replaced. Unlike permission bits, this also works when the tests run
    // as root.
    fs::create_directories(folders.ProgramDir + "/RegStore25.Vnk.new/x");  // the write aside fails
    auto scanner = Make();
    EXPECT_THROW(scanner->Scan(true, false), std::runtime_error);
    EXPECT_FALSE(progress.open);
}

// ---------------------------------------------------------------------------------------------
// The "Trojans" page and the scan timer.

TEST_F(ScannerTest, TheTrojansPageListsSignaturesAndScansWithTheTimerPaused) {
    // Only lines with a name before "=" are listed, so index 1 means the second listed name and
    // not the second line of the file.
    Signatures("NetBus=461312>0\r\nno equals sign\r\nBack Orifice=124928>12\r\n\r\n");
    auto scanner = Make();
    FakeScanTimer timer;
    timer.Start(60000);
    // Starts as true, so the final check can pass only if a box really opened while the timer was
    // off.
    bool runningDuringScan = true;
    box.whileShown = [&] { runningDuringScan = timer.running; };
    int tabs = 0;
    TTrojansPage page(*scanner, timer, {[&] { ++tabs; }, {}});
    EXPECT_EQ(page.TrojanName(), "None");
    EXPECT_EQ(page.SignatureText(), "NA");
    EXPECT_EQ(page.ThresholdText(), "NA");
    page.RefillSignatures();
    EXPECT_EQ(page.SignatureNames(), (std::vector<std::string>{"NetBus", "Back Orifice"}));
    page.SelectSignature(1);
    EXPECT_EQ(page.TrojanName(), "Back Orifice");
    // The size is shown in hexadecimal with "h": 1 * 65536 + 59392 = 124928, which is 1e800. The
    // threshold stays decimal with "b".
    EXPECT_EQ(page.SignatureText(), "1e800h");
    EXPECT_EQ(page.ThresholdText(), "12b");

    // "no equals sign" is a signature line all the same, and not a number: fix the file first.
    Signatures("T=5>0\r\n");
    // Assigning the new scanner destroys the first one, so a second page is made for it.
    scanner = Make();
    TTrojansPage page2(*scanner, timer, {[&] { ++tabs; }, {}});
    // 6 bytes against exactly 5 is no match, so the scan is clean and gets its log line.
    entries.Add(M, Prg, "t", Program("t", 6));
    page2.ScanNowClick();
    EXPECT_EQ(page2.Status(), "Scan complete.");
    EXPECT_EQ(page2.Log(), std::vector<std::string>{"6/19/99=10:22:17 PM No trojans detected."});
    EXPECT_TRUE(timer.running);
    EXPECT_EQ(timer.interval, 60000);
    // The page stops the timer for the scan and starts it again with the interval it had before.
    EXPECT_EQ(timer.calls, (std::vector<std::string>{"start 60000", "stop", "start 60000"}));
    EXPECT_EQ(tabs, 1);
    EXPECT_TRUE(page2.ClearClick());
    EXPECT_TRUE(page2.Log().empty());
    EXPECT_EQ(Data("TrojanLog.Vnk"), "");

    // A stopped timer stays stopped; the question came while it was off.
    timer.Stop();
    // Forgets the test's own Stop, so the single "stop" below is the page's. No "start" may
    // follow, since the timer was not running before the click.
    timer.calls.clear();
    entries.Add(M, Prg, "u", Program("u", 5));
    box.answers = {BoxAnswer::No};
    page2.ScanNowClick();
    EXPECT_FALSE(runningDuringScan);
    EXPECT_EQ(timer.calls, std::vector<std::string>{"stop"});
}

// The interval is given in seconds and handed on in milliseconds, so 60 becomes 60000 and 60000
// becomes 60000000, which still fits a 32-bit int. After the start-up scan, either an interval of
// 0 or the setting being off leaves the timer untouched.
TEST(TrojanTimer, SettingsRunAndStopTheTimer) {
    FakeScanTimer timer;
    FakeScanIndicator indicator;
    TTrojanTimer t(timer, indicator);
    t.StartAfterStartupScan(true, 0);
    t.StartAfterStartupScan(false, 60);
    EXPECT_TRUE(timer.calls.empty());
    t.StartAfterStartupScan(true, 60);
    // Apply with the setting off stops a running timer; with it on, it starts the timer again with
    // the new interval and no stop in between.
    t.Apply(false, 60);
    t.Apply(true, 5);
    t.Apply(true, 60000);
    EXPECT_EQ(timer.calls, (std::vector<std::string>{"start 60000", "stop", "start 5000", "start 60000000"}));
    EXPECT_TRUE(indicator.colours.empty());
}

// The colour alternates from tick to tick and begins with green, so three ticks give green, black,
// green. Ticks scan without a visible window and leave no log file, even when nothing is found.
TEST_F(ScannerTest, EachTickBlinksTheIndicatorAndScansHidden) {
    auto scanner = Make();
    FakeScanTimer timer;
    FakeScanIndicator indicator;
    TTrojanTimer t(timer, indicator);
    for (int i = 0; i < 3; ++i)
        t.TrojanTimerTimer(*scanner);
    EXPECT_EQ(indicator.colours, (std::vector<IndicatorColour>{IndicatorColour::Green, IndicatorColour::Black,
                                                               IndicatorColour::Green}));
    EXPECT_EQ(std::count(progress.calls.begin(), progress.calls.end(), "open hidden"), 3);
    EXPECT_FALSE(fs::exists(folders.ProgramDir + "/TrojanLog.Vnk"));
}

}  // namespace
}  // namespace vantry::test
