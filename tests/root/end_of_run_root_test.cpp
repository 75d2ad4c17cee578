// The real program ended by SIGTERM at chosen moments: before the window, during the start-up
// box, and at the end with a data folder that is full or read-only (small tmpfs file systems of
// this test's own; the journal is a socket of this test's own too). Root only: it mounts.
#include <gtest/gtest.h>

#include <signal.h>
#include <sys/mount.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <optional>
#include <string>
#include <thread>

#include "support/PrivateSamba.h"

namespace vantry::test {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// The tests wait for this line in the program's output before they disturb the data folder; Start
// sets VANTRY_DEBUG_TRAY for it.
constexpr const char* kReady = "tray tool-tip: 0 share connection(s) / 0 open file(s)";
// Stops before the part that varies. It is searched for behind two prefixes, "vantry: " in the
// output and "MESSAGE=" in the journal.
constexpr const char* kSaveFailed = "The connection history could not be written to ";

// A file that is missing or cannot be opened reads as an empty string, the same as an empty file.
std::string Read(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

// The temporary stream is closed at the end of the statement, so the content has left its buffer
// before a program is started on it.
void Write(const std::string& path, const std::string& content) {
    std::ofstream(path, std::ios::binary) << content;
}

// This computer as a history record (the empty name), watched directly.
std::string LocalComputerRecord() {
    // The count constructor is needed: a literal of zero bytes would end at the first one.
    return std::string(426, '\0');
}

// The link's text names the mount namespace, so two processes share one exactly when their texts
// are equal. A failed read gives an empty string.
std::string Namespace(const std::string& pid) {
    std::error_code ec;
    return fs::read_symlink("/proc/" + pid + "/ns/mnt", ec).string();
}

// The journal's socket in a /run/systemd of this test's own mount namespace.
class FakeJournal {
  public:
    // Has to succeed before the program starts, so that its datagrams find a receiver. On false
    // the caller goes on without the journal checks.
    bool Open() {
        // Only where the mounts are this test's own (netns-run gives it a namespace of its own).
        if (Namespace("self").empty() || Namespace("self") == Namespace(std::to_string(::getppid())))
            return false;
        // Covers the real /run/systemd within this namespace. The new file system is empty, so the
        // journal folder has to be made anew.
        if (::mount("tmpfs", "/run/systemd", "tmpfs", MS_NOSUID | MS_NODEV, "size=1m,mode=0755") != 0)
            return false;
        // Set right after the mount, so the destructor undoes it even if a later step fails.
        mounted_ = true;
        fs::create_directory("/run/systemd/journal");
        // Non-blocking, so that Received stops when the queue is empty instead of waiting for
        // another message.
        fd_ = ::socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
        sockaddr_un addr{};
        addr.sun_family = AF_UNIX;
        std::strcpy(addr.sun_path, "/run/systemd/journal/socket");
        return fd_ >= 0 && ::bind(fd_, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0;
    }
    ~FakeJournal() {
        if (fd_ >= 0)
            ::close(fd_);
        if (mounted_)
            ::umount2("/run/systemd", MNT_DETACH);
    }
    std::string Received() {
        std::string all;
        char buffer[65536];
        // Each recv takes one datagram off the queue. A second call therefore returns only what
        // came since the first, which keeps the passes of a test apart.
        for (ssize_t n; (n = ::recv(fd_, buffer, sizeof buffer, 0)) > 0;)
            all.append(buffer, static_cast<std::size_t>(n));
        return all;
    }

  private:
    int fd_ = -1;
    bool mounted_ = false;
};

class EndOfRunRootTest : public ::testing::Test {
  protected:
    void SetUp() override {
        if (::geteuid() != 0)
            GTEST_SKIP() << "needs root";
        char pattern[] = "/tmp/vantry-end-of-run-XXXXXX";
        ASSERT_NE(::mkdtemp(pattern), nullptr);
        // Stored only once the folder exists, so TearDown never removes a path that was not made.
        root_ = pattern;
        for (const char* sub : {"config/vantry", "data", "run"})
            fs::create_directories(root_ + "/" + sub);
        ::chmod((root_ + "/run").c_str(), 0700);
        Write(root_ + "/config/vantry/Vantry25.ini",
              "[Kick]\r\nWhoToKick=0\r\n[Options]\r\nLaunch=0\r\nSiren=0\r\nPopup=0\r\n");
        data_ = root_ + "/data";
    }
    // The program goes first because it may still use the files, then the mount, and the folder
    // last: a mount point cannot be removed while something is mounted on it.
    void TearDown() override {
        if (pid_ > 0)
            proc::End(pid_, 10s);
        if (mounted_)
            ::umount2(data_.c_str(), MNT_DETACH);
        if (!root_.empty())
            fs::remove_all(root_);
    }

    // The data folder on a tmpfs of its own.
    void MountData(const char* options) {
        ASSERT_EQ(::mount("tmpfs", data_.c_str(), "tmpfs", MS_NOSUID | MS_NODEV, options), 0)
            << std::strerror(errno);
        mounted_ = true;
        // Made after the mount, which hides whatever data_ held before.
        fs::create_directory(data_ + "/vantry");
    }
    std::string DataFile(const std::string& name) const { return data_ + "/vantry/" + name; }

    // Entries in extra replace the defaults of the same name. The variables go through the env
    // command, so the test's own environment stays unchanged.
    void Start(const std::map<std::string, std::string>& extra = {}) {
        std::map<std::string, std::string> env = {
            {"XDG_CONFIG_HOME", root_ + "/config"},
            {"XDG_DATA_HOME", data_},
            {"XDG_RUNTIME_DIR", root_ + "/run"},
            {"QT_QPA_PLATFORM", "offscreen"},
            {"VANTRY_SMB_CONF", root_ + "/no-smb.conf"},
            {"VANTRY_DEBUG_TRAY", "1"},
            {"QT_LOGGING_RULES", "qt.core.qobject.connect.warning=false"}};
        for (const auto& [k, v] : extra)
            env[k] = v;
        // Drops both variables if the caller's shell has them set. env applies -u before the
        // assignments, so a test can still set VANTRY_ANSWER_BOXES through extra.
        std::vector<std::string> argv = {"env", "-u", "VANTRY_ANSWER_BOXES", "-u", "VANTRY_WATCH_LOCAL"};
        for (const auto& [k, v] : env)
            argv.push_back(k + "=" + v);
        argv.push_back(VANTRY_EXECUTABLE);
        // Each start gets its own file; otherwise WaitFor could find the ready line of an earlier
        // run.
        output_ = root_ + "/out-" + std::to_string(++starts_);
        // env replaces itself with the program and keeps its process id, so a signal to pid_
        // reaches the program.
        pid_ = proc::Spawn(argv, "", output_);
        ASSERT_GT(pid_, 0);
    }
    std::string Output() const { return Read(output_); }
    bool WaitFor(const std::string& text) {
        for (auto until = std::chrono::steady_clock::now() + 60s; std::chrono::steady_clock::now() < until;) {
            if (Output().find(text) != std::string::npos)
                return true;
            std::this_thread::sleep_for(20ms);
        }
        return false;
    }
    // SIGTERM; the exit status, or none when the program did not end within 15 s.
    std::optional<int> Term() {
        ::kill(pid_, SIGTERM);
        int status = 0;
        // On a timeout pid_ stays set, which leaves it to TearDown to end the program.
        if (!proc::WaitExit(pid_, 15s, &status))
            return std::nullopt;
        // The process has been reaped and its id may be reused, so TearDown must not signal it.
        pid_ = -1;
        // Death by a signal is reported as a shell does it: an unhandled SIGTERM, number 15, gives
        // 143, which cannot be confused with the expected 0 or 1.
        return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    }

    std::string root_, data_, output_;
    pid_t pid_ = -1;
    int starts_ = 0;
    bool mounted_ = false;
};

// Tree.dat is there beforehand to show that it is left alone. Whois.dat must not appear, since its
// presence is the sign of a save in the next test.
TEST_F(EndOfRunRootTest, BeforeTheWindowTheProgramEndsAndTouchesNothing) {
    fs::create_directory(data_ + "/vantry");
    Write(DataFile("Tree.dat"), LocalComputerRecord());
    Start({{"VANTRY_DEBUG_PAUSE_BEFORE_WINDOW", "1"}});
    ASSERT_TRUE(WaitFor("paused before the window")) << Output();
    EXPECT_EQ(Term(), 0) << Output();
    EXPECT_EQ(Read(DataFile("Tree.dat")), LocalComputerRecord());
    EXPECT_FALSE(fs::exists(DataFile("KickList.dat")));
    EXPECT_FALSE(fs::exists(DataFile("Whois.dat")));
}

TEST_F(EndOfRunRootTest, DuringTheStartUpBoxTheSessionEndsWithoutAnAnswer) {
    fs::create_directory(data_ + "/vantry");
    // 100 bytes are fewer than the 426 of a single record, so the file cannot hold even one.
    Write(DataFile("Tree.dat"), std::string(100, 'z'));
    Start({{"VANTRY_ANSWER_BOXES", "open"}});
    // Waiting for this line makes sure that the signal arrives while the box is up.
    ASSERT_TRUE(WaitFor("error box open: Something is wrong with the input file")) << Output();
    EXPECT_EQ(Term(), 0) << Output();
    // The damaged file is replaced at the save, as any end of the run does.
    EXPECT_EQ(Read(DataFile("Tree.dat")), "");
    EXPECT_TRUE(fs::exists(DataFile("Whois.dat")));
}

TEST_F(EndOfRunRootTest, AFullOrReadOnlyDataFolderAtTheEndIsToldInTheJournalAndTheExitStatus) {
    // Opened once, ahead of the first start, and used for both passes.
    FakeJournal journal;
    const bool haveJournal = journal.Open();
    for (const char* how : {"full", "read-only"}) {
        SCOPED_TRACE(how);
        MountData("size=64k,mode=0700");
        Write(DataFile("Tree.dat"), LocalComputerRecord());
        Start();
        ASSERT_TRUE(WaitFor(kReady)) << Output();
        if (std::string(how) == "full") {
            // Filled only after the program is ready, so that just the save at the end meets the
            // full folder. 64 blocks of 4 KiB are four times the file system's size; the flush
            // makes the stream fail at the first block that does not fit, which ends the loop.
            std::ofstream filler(data_ + "/filler", std::ios::binary);
            const std::string block(4096, 'f');
            for (int i = 0; i < 64 && filler; ++i)
                filler << block << std::flush;
        } else {
            // Changes the existing mount to read-only and keeps its files. The kernel refuses this
            // while a file there is open for writing.
            ASSERT_EQ(::mount(nullptr, data_.c_str(), nullptr, MS_REMOUNT | MS_RDONLY, nullptr), 0)
                << std::strerror(errno);
        }

        // The tests above expect 0 from the same signal, so 1 stands for the failed save and not
        // for the SIGTERM.
        EXPECT_EQ(Term(), 1) << Output();
        EXPECT_NE(Output().find(std::string("vantry: ") + kSaveFailed), std::string::npos) << Output();
        EXPECT_EQ(Read(DataFile("Tree.dat")), LocalComputerRecord()) << "the old history stays";
        if (haveJournal) {
            const std::string logged = journal.Received();
            EXPECT_NE(logged.find(std::string("MESSAGE=") + kSaveFailed), std::string::npos) << logged;
            // Priority 3 is the syslog level for errors.
            EXPECT_NE(logged.find("PRIORITY=3"), std::string::npos);
        }
        // Each pass mounts afresh. The flag is cleared after the unmount so that TearDown does not
        // try it again.
        ASSERT_EQ(::umount2(data_.c_str(), MNT_DETACH), 0);
        mounted_ = false;
    }
    // A note and not a skip, because the exit status, the output and the old history were checked
    // all the same.
    if (!haveJournal)
        std::fprintf(stderr, "note: no mount namespace of its own, the journal line was not checked\n");
}

}  // namespace
}  // namespace vantry::test
