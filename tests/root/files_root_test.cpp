// What only root can set up: a full disk (a small tmpfs of its own), files another user may not
// read, and root working with a user's folders. Skips where it is not root.
#include <gtest/gtest.h>

#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <string>

#include "core/History.h"
#include "core/Model.h"
#include "platform/AtomicFile.h"
#include "platform/SingleInstance.h"
#include "support/FakeView.h"

namespace vantry::test {
namespace {

namespace fs = std::filesystem;

// The usual number of nobody on Linux, used as user and as group id without looking up a name.
constexpr uid_t kNobody = 65534;

std::string Read(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

// Files made here belong to root; a test that needs a user's file changes the owner afterwards.
void Write(const std::string& path, const std::string& content) {
    std::ofstream(path, std::ios::binary) << content;
}

// A failed stat gives -1, which is no valid user id and so never equals kNobody.
uid_t OwnerOf(const std::string& path) {
    struct stat st {};
    return ::stat(path.c_str(), &st) == 0 ? st.st_uid : static_cast<uid_t>(-1);
}

// Runs body as the user nobody in a child; its exit status (0 = every check held).
int AsNobody(const std::function<int()>& body) {
    // A child is used because a process that has given up root cannot take it back. Its memory is
    // a copy, so only the exit status tells the parent anything, and _exit keeps it from running
    // the test program's own exit handlers.
    const pid_t child = ::fork();
    if (child == 0) {
        // The group goes first: once the user id is no longer root's, the process may not change
        // its group freely.
        if (::setgid(kNobody) != 0 || ::setuid(kNobody) != 0)
            ::_exit(100);
        ::_exit(body());
    }
    int status = 0;
    ::waitpid(child, &status, 0);
    // 200 means that the child died by a signal and 100 that it could not change its user; the
    // bodies below use small numbers for their own checks.
    return WIFEXITED(status) ? WEXITSTATUS(status) : 200;
}

class RootFilesTest : public ::testing::Test {
  protected:
    void SetUp() override {
        if (::geteuid() != 0)
            GTEST_SKIP() << "needs root";
        char pattern[] = "/tmp/vantry-root-files-XXXXXX";
        ASSERT_NE(::mkdtemp(pattern), nullptr);
        top_ = pattern;
        // nobody's own folder, which root works in as if it were a user's.
        user_ = top_ + "/user";
        fs::create_directory(user_);
        // mkdtemp makes the folder with mode 0700 for root, so without this nobody could not pass
        // through it to reach user_.
        ASSERT_EQ(::chown(top_.c_str(), kNobody, kNobody), 0);
        ASSERT_EQ(::chown(user_.c_str(), kNobody, kNobody), 0);
        ::chmod(user_.c_str(), 0700);
    }
    void TearDown() override {
        // Only the full-disk test sets mount_. It has to be unmounted before rmdir can remove the
        // folder.
        if (!mount_.empty()) {
            ::umount2(mount_.c_str(), MNT_DETACH);
            ::rmdir(mount_.c_str());
        }
        if (!top_.empty())
            fs::remove_all(top_);
    }

    std::string top_, user_, mount_;
};

TEST_F(RootFilesTest, AFullDiskKeepsTheOldPairAndSaysSo) {
    char pattern[] = "/tmp/vantry-full-disk-XXXXXX";
    ASSERT_NE(::mkdtemp(pattern), nullptr);
    // Set before the mount, so TearDown removes the folder even when mounting fails.
    mount_ = pattern;
    ASSERT_EQ(::mount("tmpfs", mount_.c_str(), "tmpfs", MS_NOSUID | MS_NODEV, "size=64k,mode=0700"), 0)
        << std::strerror(errno);
    // The old pair is written while there is still room; the filler then takes the rest.
    Write(mount_ + "/Tree.dat", std::string(426, 'o'));
    Write(mount_ + "/Whois.dat", "old\r\n");
    {
        // Fill what is left.
        std::ofstream filler(mount_ + "/filler", std::ios::binary);
        const std::string block(4096, 'f');
        for (int i = 0; i < 64 && filler; ++i)
            filler << block << std::flush;
    }
    // 8 * 426 is 3408 bytes, less than one 4096-byte block, but the filler has left no block free.
    const std::string tree(8 * 426, 'n');
    std::string error;
    EXPECT_FALSE(
        ReplaceTogether(mount_, {{"Tree.dat", tree}, {"Whois.dat", "new\r\n"}}, kHistoryMarker, &error));
    // This is the system's text for ENOSPC, so the caller learns the cause and not merely that it
    // failed.
    EXPECT_NE(error.find("No space left on device"), std::string::npos) << error;
    EXPECT_EQ(Read(mount_ + "/Tree.dat"), std::string(426, 'o'));
    EXPECT_EQ(Read(mount_ + "/Whois.dat"), "old\r\n");
    // After the failure neither the new copies, nor the set-aside old ones, nor the marker may
    // remain beside the old pair.
    for (const char* leftover :
         {"Tree.dat.new", "Whois.dat.new", "Tree.dat.old", "Whois.dat.old", kHistoryMarker})
        EXPECT_FALSE(fs::exists(mount_ + "/" + leftover)) << leftover;
}

TEST_F(RootFilesTest, AHistoryTheUserMayNotReadIsNeitherLoadedNorReplaced) {
    // Either file alone must stop the load. The mode is given back at the end of each pass, so in
    // the second one only Whois.dat is blocked.
    for (const char* blocked : {"Tree.dat", "Whois.dat"}) {
        SCOPED_TRACE(blocked);
        Write(user_ + "/Tree.dat", std::string(426, '\0'));  // one computer record
        Write(user_ + "/Whois.dat", "");
        for (const char* name : {"Tree.dat", "Whois.dat"})
            ASSERT_EQ(::chown((user_ + "/" + name).c_str(), kNobody, kNobody), 0);
        ::chmod((user_ + "/" + blocked).c_str(), 0);
        // Root can read the file whatever its mode, which makes the comparison possible.
        const std::string before = Read(user_ + "/Tree.dat");
        // The status names the check that failed: 1 for the load result, 2 for the message box, 3
        // for a model that was filled in spite of the failure.
        const int status = AsNobody([&] {
            FakeView view;
            ConnectionModel model(view);
            FakeMessageBox box;
            if (LoadHistory(model, user_, box) != HistoryLoad::Unreadable)
                return 1;
            if (box.shown.size() != 1 || box.shown[0].second.find("Permission denied") == std::string::npos)
                return 2;
            if (model.ServerList != nullptr)
                return 3;
            return 0;
        });
        EXPECT_EQ(status, 0);
        EXPECT_EQ(Read(user_ + "/Tree.dat"), before);
        struct stat st {};
        ASSERT_EQ(::stat((user_ + "/" + blocked).c_str(), &st), 0);
        // The mask strips the file type from st_mode and leaves the permission bits.
        EXPECT_EQ(st.st_mode & 07777, 0u) << "left exactly as it was";
        ::chmod((user_ + "/" + blocked).c_str(), 0600);
    }
}

TEST_F(RootFilesTest, RootWorkingWithAUsersFoldersLeavesTheUserFilesAndALockItCanTake) {
    // The data files written by root stay the user's.
    Write(user_ + "/Tree.dat", "");
    ASSERT_EQ(::chown((user_ + "/Tree.dat").c_str(), kNobody, kNobody), 0);
    std::string error;
    // Tree.dat exists and belongs to the user while Whois.dat is new, so one call covers both ways
    // of finding the owner.
    ASSERT_TRUE(ReplaceTogether(user_, {{"Tree.dat", "t"}, {"Whois.dat", "w"}}, kHistoryMarker, &error))
        << error;
    EXPECT_EQ(OwnerOf(user_ + "/Tree.dat"), kNobody);
    EXPECT_EQ(OwnerOf(user_ + "/Whois.dat"), kNobody) << "a new file goes to the folder's owner";
    ASSERT_TRUE(WriteFileAtomically(user_ + "/Vantry25.ini", "[x]\r\n", &error)) << error;
    EXPECT_EQ(OwnerOf(user_ + "/Vantry25.ini"), kNobody);

    // The user's runtime folder: root's copy holds the lock there, the user's copy sees it
    // running, and once root's copy has ended the user's starts.
    {
        // The block bounds the lock's life: the user's attempt inside it meets a running copy, the
        // one after it a lock that was let go.
        const SingleInstance root(user_, "Vantry");
        ASSERT_TRUE(root.Acquired()) << root.Error();
        EXPECT_EQ(OwnerOf(user_ + "/Vantry.lock"), kNobody);
        EXPECT_EQ(AsNobody([&] {
                      const SingleInstance user(user_, "Vantry");
                      // Not acquired with an empty error means that another copy is running. A
                      // lock file the user could not use would give an error text and status 2.
                      return user.Acquired() ? 1 : user.Error().empty() ? 0 : 2;
                  }),
                  0);
    }
    EXPECT_EQ(AsNobody([&] {
                  const SingleInstance user(user_, "Vantry");
                  return user.Acquired() ? 0 : 1;
              }),
              0);
}

TEST_F(RootFilesTest, AFallbackFolderMadeByAnotherUserIsRefusedWithItsReason) {
    const char* saved = std::getenv("XDG_RUNTIME_DIR");
    // Copied because the pointer from getenv may no longer hold once the environment changes.
    const std::string keep = saved ? saved : "";
    ::unsetenv("XDG_RUNTIME_DIR");
    // The variable is restored before the skip too, since later tests run in the same process.
    if (fs::exists("/run/user/0")) {
        if (saved)
            ::setenv("XDG_RUNTIME_DIR", keep.c_str(), 1);
        GTEST_SKIP() << "root has a session folder, which comes first";
    }
    // Another local user was first to make root's folder.
    const std::string planted = top_ + "/vantry-0";
    // The name ends in root's user id, 0. With mode 0700 the owner is the only thing that differs
    // from a folder root would accept.
    fs::create_directory(planted);
    ::chmod(planted.c_str(), 0700);
    ASSERT_EQ(::chown(planted.c_str(), kNobody, kNobody), 0);
    std::string error;
    EXPECT_EQ(RuntimeFolder(&error, top_), "");
    EXPECT_NE(error.find("belongs to user 65534"), std::string::npos) << error;
    // If the variable was not set at the start it simply stays unset.
    if (saved)
        ::setenv("XDG_RUNTIME_DIR", keep.c_str(), 1);
}

}  // namespace
}  // namespace vantry::test
