// Files replaced together: a kill or a refused step at every point of the replacement leaves the
// old set or the new one once the next start has mended it, and nothing lies about afterwards.
#include <gtest/gtest.h>

#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>
#include <algorithm>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <optional>
#include <string>
#include <vector>

#include "platform/AtomicFile.h"

namespace vantry::test {
namespace {

namespace fs = std::filesystem;

// Both the replacement and the recovery are given this name. While a file of this name exists in
// the folder, recovery puts the .old files back; without it, it discards them as junk.
constexpr const char* kMarker = "Pair.saving";

// Owns a fresh temporary directory and deletes it with everything inside when it goes out of
// scope. Copying is disabled because two owners would remove the same directory.
class Folder {
  public:
    Folder() {
        // mkdtemp overwrites the X characters in place, so this has to be a writable array and not
        // a pointer to a literal.
        char pattern[] = "/tmp/vantry-atomic-XXXXXX";
        path_ = ::mkdtemp(pattern);
    }
    ~Folder() { fs::remove_all(path_); }
    Folder(const Folder&) = delete;
    Folder& operator=(const Folder&) = delete;

    const std::string& Path() const { return path_; }
    std::string Of(const std::string& name) const { return path_ + "/" + name; }
    void Write(const std::string& name, const std::string& content) const {
        // The temporary stream closes at the end of the statement, so the content is on view
        // before the next step. An existing file is truncated in place, so writing to a name that
        // has a second hard link changes the content under both names.
        std::ofstream(Of(name), std::ios::binary) << content;
    }
    // A file that cannot be opened gives nullopt, while an empty file gives an empty string, so
    // the tests can tell the two apart.
    std::optional<std::string> Read(const std::string& name) const {
        std::ifstream in(Of(name), std::ios::binary);
        if (!in)
            return std::nullopt;
        return std::string(std::istreambuf_iterator<char>(in), {});
    }
    std::vector<std::string> Names() const {
        std::vector<std::string> names;
        for (const auto& e : fs::directory_iterator(path_))
            names.push_back(e.path().filename().string());
        // Directory iteration has no defined order; sorting makes the result comparable with a
        // fixed list.
        std::sort(names.begin(), names.end());
        return names;
    }

  private:
    std::string path_;
};

struct Pair {
    std::optional<std::string> a, b;
    bool operator==(const Pair&) const = default;
};

std::string Show(const Pair& p) {
    return "a=" + p.a.value_or("<none>") + " b=" + p.b.value_or("<none>");
}

Pair ReadPair(const Folder& f) {
    return {f.Read("a.dat"), f.Read("b.dat")};
}

void WritePair(const Folder& f, const Pair& p) {
    // An absent member is skipped, not deleted, so this builds an old set only in a fresh folder.
    if (p.a)
        f.Write("a.dat", *p.a);
    if (p.b)
        f.Write("b.dat", *p.b);
}

const std::vector<std::string> kNames = {"a.dat", "b.dat"};

// The hook is asked with each step and file index, and returning false refuses that step. An empty
// hook refuses nothing, and error may be null, as in the forked child.
bool Replace(const Folder& f, std::string* error, const ReplaceHook& hook) {
    return ReplaceTogether(f.Path(), {{"a.dat", "new a"}, {"b.dat", "new b"}}, kMarker, error, hook);
}

// A step and index pair that the hook compares against. The index is the file's position for the
// steps taken per file, and 0 for the others.
struct Point {
    const char* what;
    ReplaceStep step;
    std::size_t index;
    bool newStands;  // a kill here leaves the new pair (else the old one)
};

// Rows follow the order of the replacement. The hook runs before its step, so a kill at Unmark
// finds both files renamed but the marker still present, and recovery must return the old pair.
// Only once the marker is gone, at Cleanup, does the new pair stand.
const Point kPoints[] = {
    {"writing the first file aside", ReplaceStep::WriteAside, 0, false},
    {"writing the second file aside", ReplaceStep::WriteAside, 1, false},
    {"keeping the first old file", ReplaceStep::KeepOld, 0, false},
    {"keeping the second old file", ReplaceStep::KeepOld, 1, false},
    {"before the marker", ReplaceStep::Mark, 0, false},
    {"before the first rename", ReplaceStep::Rename, 0, false},
    {"between the renames", ReplaceStep::Rename, 1, false},
    {"after both renames", ReplaceStep::Unmark, 0, false},
    {"after the commit", ReplaceStep::Cleanup, 0, true},
};

const Pair kNew{"new a", "new b"};
// The old sets tried: both files, and a first run's with no second file yet.
const Pair kOldSets[] = {{"old a", "old b"}, {"old a", std::nullopt}};

TEST(ReplaceTogetherTest, AKillAtAnyPointLeavesTheOldOrTheNewPairAfterRecovery) {
    for (const Pair& old : kOldSets) {
        for (const Point& p : kPoints) {
            SCOPED_TRACE(std::string(p.what) + ", old " + Show(old));
            Folder f;
            WritePair(f, old);
            // The kill has to end a real process without any cleanup, so the replacement runs in a
            // child that works on the same directory as the parent.
            const pid_t child = ::fork();
            ASSERT_GE(child, 0);
            // If the hook never meets its point, the child leaves through _exit with status 0 and
            // the WIFSIGNALED check fails. _exit also skips the destructor of the child's Folder,
            // which would delete the directory the parent still has to inspect.
            if (child == 0) {
                Replace(f, nullptr, [&](ReplaceStep step, std::size_t index) {
                    if (step == p.step && index == p.index)
                        ::raise(SIGKILL);
                    return true;
                });
                ::_exit(0);
            }
            int status = 0;
            ASSERT_EQ(::waitpid(child, &status, 0), child);
            ASSERT_TRUE(WIFSIGNALED(status)) << "the kill point was reached";

            std::string error;
            ASSERT_TRUE(RecoverTogether(f.Path(), kNames, kMarker, &error)) << error;
            EXPECT_EQ(Show(ReadPair(f)), Show(p.newStands ? kNew : old));
            std::vector<std::string> expected = {"a.dat"};
            // With no old b.dat, a kill at Unmark comes after b.dat was created by its rename.
            // Recovery must then remove it, leaving a.dat alone.
            if (p.newStands || old.b)
                expected.push_back("b.dat");
            EXPECT_EQ(f.Names(), expected) << "no marker, nothing aside, no second names";
        }
    }
}

TEST(ReplaceTogetherTest, AStepThatFailsKeepsTheOldPairAtOnceAndSaysWhy) {
    for (const Pair& old : kOldSets) {
        for (const Point& p : kPoints) {
            if (p.newStands)
                continue;  // the new pair already stands: only the tidying up is left
            SCOPED_TRACE(std::string(p.what) + ", old " + Show(old));
            Folder f;
            WritePair(f, old);
            std::string error;
            EXPECT_FALSE(Replace(f, &error, [&](ReplaceStep step, std::size_t index) {
                // False for exactly one step and index, true for the rest, so the steps before it
                // really happen and have to be undone within the same call.
                return !(step == p.step && index == p.index);
            }));
            EXPECT_FALSE(error.empty());
            EXPECT_EQ(Show(ReadPair(f)), Show(old));
            EXPECT_EQ(f.Names().size(), old.b ? 2u : 1u) << "nothing left behind, no recovery needed";
        }
    }
}

TEST(ReplaceTogetherTest, LeftoversAreMendedBeforeTheNextReplacementAndTidiedAfterIt) {
    Folder f;
    WritePair(f, {"old a", "old b"});
    // A replacement cut short after its first rename, then a second one before any start.
    fs::rename(f.Of("a.dat"), f.Of("a.dat.old"));
    f.Write("a.dat", "half-new a");
    // b.dat has not been renamed yet, so its .old name is a second link to the same old content.
    fs::create_hard_link(f.Of("b.dat"), f.Of("b.dat.old"));
    f.Write("b.dat.new", "half-new b");
    f.Write(kMarker, "");
    std::string error;
    // The leftovers must be resolved first: the old pair is restored from the marked state, then
    // replaced, so neither half-new text survives.
    ASSERT_TRUE(Replace(f, &error, {})) << error;
    EXPECT_EQ(ReadPair(f), kNew);
    EXPECT_EQ(f.Names(), (std::vector<std::string>{"a.dat", "b.dat"}));

    // The same interrupted state at a start puts the old pair back.
    Folder g;
    g.Write("a.dat.old", "old a");
    g.Write("a.dat", "half-new a");
    g.Write("b.dat", "old b");
    fs::create_hard_link(g.Of("b.dat"), g.Of("b.dat.old"));
    g.Write(kMarker, "");
    ASSERT_TRUE(RecoverTogether(g.Path(), kNames, kMarker, &error)) << error;
    EXPECT_EQ(ReadPair(g), (Pair{"old a", "old b"}));
    EXPECT_EQ(g.Names(), (std::vector<std::string>{"a.dat", "b.dat"}));

    // Without a marker, whatever lies aside is junk.
    Folder h;
    WritePair(h, {"old a", "old b"});
    h.Write("a.dat.new", "junk");
    // This must not be copied back over b.dat, which still holds the good content.
    h.Write("b.dat.old", "junk");
    ASSERT_TRUE(RecoverTogether(h.Path(), kNames, kMarker, &error));
    EXPECT_EQ(ReadPair(h), (Pair{"old a", "old b"}));
    EXPECT_EQ(h.Names(), (std::vector<std::string>{"a.dat", "b.dat"}));
}

TEST(ReplaceTogetherTest, AnOldFileThatCannotBeReplacedStopsBeforeAnyRename) {
    Folder f;
    f.Write("a.dat", "old a");
    // A regular file cannot be renamed over a directory, so b.dat is irreplaceable while a.dat
    // could have been replaced.
    fs::create_directory(f.Of("b.dat"));
    std::string error;
    EXPECT_FALSE(Replace(f, &error, {}));
    EXPECT_NE(error.find(f.Of("b.dat")), std::string::npos) << error;
    EXPECT_EQ(f.Read("a.dat"), "old a");
    EXPECT_TRUE(fs::is_directory(f.Of("b.dat")));
    EXPECT_EQ(f.Names(), (std::vector<std::string>{"a.dat", "b.dat"}));
}

TEST(ReplaceTogetherTest, AnInterruptionThatCannotBeUndoneKeepsItsMarkerAndIsReported) {
    Folder f;
    f.Write(kMarker, "");
    fs::create_directory(f.Of("a.dat.old"));  // cannot go back over the file
    // Being non-empty, the directory cannot be removed by a plain rmdir either.
    fs::create_directory(f.Of("a.dat.old/x"));
    f.Write("a.dat", "new a");
    std::string error;
    EXPECT_FALSE(RecoverTogether(f.Path(), kNames, kMarker, &error));
    EXPECT_FALSE(error.empty());
    EXPECT_TRUE(fs::exists(f.Of(kMarker))) << "tried again at the next start";
    // The replacement attempts recovery first and gives up when that fails, so a.dat keeps its
    // content.
    EXPECT_FALSE(Replace(f, &error, {})) << "nor is a new pair written over it";
    EXPECT_EQ(f.Read("a.dat"), "new a");
}

TEST(WriteFileAtomicallyTest, ReplacesTheFileAndSaysWhyWhenItCannot) {
    Folder f;
    f.Write("x.ini", "old");
    std::string error;
    ASSERT_TRUE(WriteFileAtomically(f.Of("x.ini"), "new", &error)) << error;
    EXPECT_EQ(f.Read("x.ini"), "new");
    // A link planted where the file is written aside is replaced, never followed.
    Folder other;
    // The link dangles: writing through it would create victim in the other folder, which the
    // check below would find.
    fs::create_symlink(other.Of("victim"), f.Of("x.ini.new"));
    ASSERT_TRUE(WriteFileAtomically(f.Of("x.ini"), "newer", &error)) << error;
    EXPECT_EQ(f.Read("x.ini"), "newer");
    EXPECT_FALSE(fs::exists(other.Of("victim")));

    // The parent directory does not exist, so the file cannot even be written aside, and the
    // system's own error text must reach the caller.
    EXPECT_FALSE(WriteFileAtomically(f.Of("missing/x.ini"), "new", &error));
    EXPECT_NE(error.find("No such file or directory"), std::string::npos) << error;
}

}  // namespace
}  // namespace vantry::test
