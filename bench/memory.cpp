// The program's start-up: its memory against a Qt hello-world window with a tray icon, the
// Samba tool runs before its first caption, and the time to that caption.
//
// All children run on Qt's offscreen platform, in the same run and alternately: the hello-world
// window is this bench started again with --hello; the program is build/bin/vantry, started in
// private folders whose history holds this computer with 1,000 remembered users (each with one
// share and one file, all ended), or with an empty history. Each child's resident set is sampled
// until it has not grown for a second. The program watches a private smbd when the bench runs as
// root (scripts/netns-run); its Samba tools are wrappers (VANTRY_SAMBA_TOOLS) that note each
// run, and it writes its tray tool-tip to standard error (VANTRY_DEBUG_TRAY=1), which is set with
// the first caption. Prints medians: RSS and the difference (target: at most +15 MB), whether the
// Samba client library and libcrypto were mapped (both are loaded on first use), the smbstatus
// and testparm runs before the first caption (goal: one each) and the time to it.
//
// scripts/netns-run build/bin/bench_memory [--runs N]
#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <QApplication>
#include <QLabel>
#include <QPixmap>
#include <QSystemTrayIcon>
#include <QTimer>
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "core/HistoryRecord.h"
#include "platform/Paths.h"
#include "platform/SambaTools.h"
#include "support/PrivateSamba.h"

namespace vantry::test {
namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

int Hello(int argc, char** argv) {
    QApplication app(argc, argv);
    QLabel window(QStringLiteral("Hello, world"));
    window.resize(400, 300);
    window.show();
    QPixmap picture(32, 32);
    picture.fill(Qt::darkGreen);
    QSystemTrayIcon tray{QIcon(picture)};
    tray.setToolTip(QStringLiteral("Hello"));
    tray.show();
    return QApplication::exec();
}

// Resident set of a process in kB; 0 when it is gone.
long RssKb(pid_t pid) {
    std::ifstream status("/proc/" + std::to_string(pid) + "/status");
    std::string line;
    while (std::getline(status, line)) {
        if (line.rfind("VmRSS:", 0) == 0)
            return std::atol(line.c_str() + 6);
    }
    return 0;
}

bool Maps(pid_t pid, const std::string& library) {
    std::ifstream maps("/proc/" + std::to_string(pid) + "/maps");
    std::string line;
    while (std::getline(maps, line)) {
        if (line.find(library) != std::string::npos)
            return true;
    }
    return false;
}

struct Sample {
    long rssKb = 0;
    bool smbclient = false, crypto = false;
    double captionMs = -1;              // from the start to the first caption; -1: none seen
    int smbstatus = -1, testparm = -1;  // tool runs before it
};

// The tool runs the wrappers noted so far: lines "smbstatus ..." / "testparm ...".
void CountRuns(const std::string& log, int& smbstatus, int& testparm) {
    smbstatus = testparm = 0;
    std::ifstream in(log);
    std::string line;
    while (std::getline(in, line)) {
        smbstatus += line.rfind("smbstatus", 0) == 0;
        testparm += line.rfind("testparm", 0) == 0;
    }
}

// Starts argv with env added, waits until its resident set has not grown for a second (at most
// 20 s) and, when runLog is given, for its first caption; then ends it.
Sample Measure(const std::vector<std::string>& argv, const std::vector<std::string>& env,
               const std::string& runLog = {}, const std::string& smapsTo = {}) {
    int err[2];
    if (::pipe2(err, O_CLOEXEC) != 0)
        return {};
    const auto t0 = Clock::now();
    const pid_t pid = ::fork();
    if (pid == 0) {
        for (const auto& e : env)
            ::putenv(const_cast<char*>(e.c_str()));  // NOLINT: the child's own copy, kept until exec
        std::vector<char*> args;
        for (const auto& a : argv)
            args.push_back(const_cast<char*>(a.c_str()));
        args.push_back(nullptr);
        const int null = ::open("/dev/null", O_RDWR);
        ::dup2(null, 0);
        ::dup2(null, 1);
        ::dup2(err[1], 2);
        ::execv(args[0], args.data());
        ::_exit(127);
    }
    ::close(err[1]);
    Sample s;
    if (pid < 0) {
        ::close(err[0]);
        return s;
    }
    ::fcntl(err[0], F_SETFL, O_NONBLOCK);
    std::string said;
    const auto until = t0 + 20s;
    auto grewAt = Clock::now();
    long top = 0;
    for (;;) {
        std::this_thread::sleep_for(20ms);
        char buf[4096];
        for (ssize_t n; (n = ::read(err[0], buf, sizeof buf)) > 0;)
            said.append(buf, static_cast<std::size_t>(n));
        if (s.captionMs < 0 && said.find("tray tool-tip:") != std::string::npos) {
            s.captionMs = std::chrono::duration<double, std::milli>(Clock::now() - t0).count();
            if (!runLog.empty())
                CountRuns(runLog, s.smbstatus, s.testparm);
        }
        const long now = RssKb(pid);
        if (now == 0)
            break;
        if (now > top) {
            top = now;
            grewAt = Clock::now();
        }
        const bool settled = Clock::now() - grewAt >= 1s && (runLog.empty() || s.captionMs >= 0);
        if (settled || Clock::now() >= until)
            break;
    }
    s.rssKb = top;
    s.smbclient = Maps(pid, "libsmbclient");
    s.crypto = Maps(pid, "libcrypto");
    if (!smapsTo.empty()) {
        // /proc files show a size of 0, so they are read rather than copied.
        std::ifstream in("/proc/" + std::to_string(pid) + "/smaps");
        std::ofstream(smapsTo) << in.rdbuf();
    }
    ::kill(pid, SIGKILL);
    ::waitpid(pid, nullptr, 0);
    ::close(err[0]);
    return s;
}

// A folder of Samba's three programs: smbd itself, and the two tools behind scripts that note
// each run in log and then run the real tool.
bool MakeToolWrappers(const std::filesystem::path& folder, const std::string& log) {
    const SambaTools real = SambaTools::Find();
    if (!real.Complete())
        return false;
    std::filesystem::create_directories(folder);
    std::error_code ec;
    std::filesystem::create_symlink(real.smbd, folder / "smbd", ec);
    for (const auto& [name, path] :
         {std::pair{"smbstatus", real.smbstatus}, std::pair{"testparm", real.testparm}}) {
        const std::filesystem::path script = folder / name;
        std::ofstream(script) << "#!/bin/sh\necho \"" << name << " $*\" >> '" << log << "'\nexec '" << path
                              << "' \"$@\"\n";
        ::chmod(script.c_str(), 0755);
    }
    return !ec;
}

void Append(std::string& out, const HistoryRecord& r) {
    const RecordBytes bytes = EncodeRecord(r);
    out.append(reinterpret_cast<const char*>(bytes.data()), bytes.size());
}

// This computer with `users` ended connections, one share and one file each.
std::string History(int users) {
    std::string out;
    HistoryRecord computer;
    computer.Kind = static_cast<std::int32_t>(RecordKind::Computer);
    Append(out, computer);
    for (int u = 0; u < users; ++u) {
        HistoryRecord user;
        user.Kind = static_cast<std::int32_t>(RecordKind::User);
        user.EnterTime = 46000.0 + u / 1440.0;
        user.ExitTime = user.EnterTime + 0.01;
        user.Name = "10.1." + std::to_string(u / 250) + "." + std::to_string(u % 250 + 1);
        user.UserName = "user" + std::to_string(u);
        user.IP = user.Name;
        user.HostName = "pc" + std::to_string(u) + ".example.lan";
        Append(out, user);
        HistoryRecord share = user;
        share.Kind = static_cast<std::int32_t>(RecordKind::Share);
        share.Name = "share" + std::to_string(u % 3);
        Append(out, share);
        HistoryRecord file = user;
        file.Kind = static_cast<std::int32_t>(RecordKind::File);
        file.Name = "/srv/share" + std::to_string(u % 3) + "/user" + std::to_string(u) + "/report.doc";
        Append(out, file);
    }
    return out;
}

long Median(std::vector<long> v) {
    std::sort(v.begin(), v.end());
    return v.empty() ? 0 : v[v.size() / 2];
}

double MedianMs(std::vector<double> v) {
    std::sort(v.begin(), v.end());
    return v.empty() ? -1 : v[v.size() / 2];
}

struct Folders {
    std::filesystem::path home;
    std::vector<std::string> env;
};

// Fresh private folders for one start, the history holding `users` remembered users (none: no
// history at all, the local computer watched as on a first start with the demo's setting).
Folders MakeFolders(const std::filesystem::path& at, int users, const std::vector<std::string>& extra) {
    Folders f;
    f.home = at;
    std::filesystem::create_directories(at / "data/vantry");
    std::filesystem::create_directories(at / "config/vantry");
    std::filesystem::create_directories(at / "startup");
    std::filesystem::create_directories(at / "runtime");
    ::chmod((at / "runtime").c_str(), 0700);
    // Quiet settings, and a refresh every minute: the start is what is counted, not later ticks.
    std::ofstream(at / "config/vantry" / kSettingsFileName)
        << "[Kick]\r\nWhoToKick=0\r\n[Options]\r\nLaunch=0\r\nSiren=0\r\nPopup=0\r\nRefresh=60000\r\n";
    if (users > 0)
        std::ofstream(at / "data/vantry/Tree.dat", std::ios::binary) << History(users);
    f.env = {
        "QT_QPA_PLATFORM=offscreen",
        "HOME=" + at.string(),
        "XDG_DATA_HOME=" + (at / "data").string(),
        "XDG_CONFIG_HOME=" + (at / "config").string(),
        "XDG_RUNTIME_DIR=" + (at / "runtime").string(),
        "VANTRY_STARTUP_ROOT=" + (at / "startup").string(),
        "VANTRY_ANSWER_BOXES=no",
        "VANTRY_DEBUG_TRAY=1",
    };
    if (users == 0)
        f.env.push_back("VANTRY_WATCH_LOCAL=1");
    f.env.insert(f.env.end(), extra.begin(), extra.end());
    return f;
}

int Main(int argc, char** argv) {
    int runs = 5;
    std::filesystem::path smapsFolder;
    for (int i = 1; i < argc; ++i) {
        const std::string a = argv[i];
        if (a == "--hello")
            return Hello(argc, argv);
        if (a == "--runs" && i + 1 < argc) {
            runs = std::max(1, std::atoi(argv[++i]));
        } else if (a == "--folders" && i + 1 < argc) {
            // Only the private folders of a start with the history, for a look with other tools.
            for (const std::string& e : MakeFolders(argv[++i], 1000, {}).env)
                std::printf("%s\n", e.c_str());
            return 0;
        } else if (a == "--smaps" && i + 1 < argc) {
            smapsFolder = argv[++i];
            std::filesystem::create_directories(smapsFolder);
        } else {
            std::printf("usage: %s [--runs N] [--smaps FOLDER]\n", argv[0]);
            return 2;
        }
    }
    const std::filesystem::path self = std::filesystem::read_symlink("/proc/self/exe");
    const std::string program = (self.parent_path() / "vantry").string();
    if (::access(program.c_str(), X_OK) != 0) {
        std::printf("skipped: %s is not built\n", program.c_str());
        return 0;
    }
    char tmpl[] = "/tmp/vantry-bench-memory-XXXXXX";
    const std::filesystem::path dir = ::mkdtemp(tmpl);

    // The program watches a private smbd through wrapped tools where it can.
    std::string why;
    std::unique_ptr<PrivateSamba> samba;
    std::vector<std::string> sambaEnv;
    const std::string runLog = (dir / "runs.log").string();
    if (PrivateSamba::CanRun(&why)) {
        samba = std::make_unique<PrivateSamba>();
        if (!samba->Start(&why)) {
            samba.reset();
        } else if (!MakeToolWrappers(dir / "tools", runLog)) {
            why = "Samba's tools were not found";
            samba.reset();
        } else {
            sambaEnv = {"VANTRY_SMB_CONF=" + samba->ConfPath(),
                        "VANTRY_SAMBA_TOOLS=" + (dir / "tools").string()};
        }
    }

    const int users = 1000;
    std::vector<long> hello, vantry;
    std::vector<double> captionFull, captionEmpty;
    std::vector<int> smbstatusFull, testparmFull, smbstatusEmpty, testparmEmpty;
    bool mapped = false, cryptoMapped = false;
    for (int r = 0; r < runs; ++r) {
        // Alternately first, so that drift in the machine's load meets both alike.
        for (int k = 0; k < 3; ++k) {
            const int which = (r + k) % 3;
            const std::filesystem::path at = dir / (std::to_string(r) + "-" + std::to_string(which));
            std::filesystem::remove(runLog);
            static constexpr const char* kNames[] = {"hello", "history", "empty"};
            const std::string smaps =
                smapsFolder.empty()
                    ? std::string()
                    : (smapsFolder / (std::string(kNames[which]) + "-" + std::to_string(r) + ".smaps"))
                          .string();
            if (which == 0) {
                hello.push_back(
                    Measure({self.string(), "--hello"}, MakeFolders(at, users, {}).env, {}, smaps).rssKb);
                continue;
            }
            const Folders f = MakeFolders(at, which == 1 ? users : 0, sambaEnv);
            const Sample s = Measure({program}, f.env, samba ? runLog : std::string(), smaps);
            if (which == 1) {
                vantry.push_back(s.rssKb);
                mapped = mapped || s.smbclient;
                cryptoMapped = cryptoMapped || s.crypto;
                captionFull.push_back(s.captionMs);
                smbstatusFull.push_back(s.smbstatus);
                testparmFull.push_back(s.testparm);
            } else {
                captionEmpty.push_back(s.captionMs);
                smbstatusEmpty.push_back(s.smbstatus);
                testparmEmpty.push_back(s.testparm);
            }
        }
    }
    samba.reset();
    std::error_code ec;
    std::filesystem::remove_all(dir, ec);

    const long h = Median(hello), v = Median(vantry);
    std::printf("== resident memory after start-up, offscreen (medians of %d runs)\n", runs);
    std::printf("%-52s %10s\n", "", "RSS [MB]");
    std::printf("%-52s %10.1f\n", "Qt hello-world window with a tray icon", h / 1024.0);
    std::printf("%-52s %10.1f\n", ("vantry, " + std::to_string(users) + " remembered users").c_str(),
                v / 1024.0);
    std::printf("%-52s %+10.1f   (target <= +15 MB)\n", "difference", (v - h) / 1024.0);
    std::printf("libsmbclient mapped in vantry after start: %s\n", mapped ? "yes" : "no");
    std::printf("libcrypto mapped in vantry after start:    %s\n\n", cryptoMapped ? "yes" : "no");

    std::printf("== start-up to the first caption (medians of %d runs)\n", runs);
    if (!sambaEnv.empty()) {
        std::printf("%-28s %12s %10s %10s   %s\n", "history", "caption [ms]", "smbstatus", "testparm",
                    "(goal: one run of each tool)");
        const auto row = [](const char* label, std::vector<double> t, std::vector<int> a,
                            std::vector<int> b) {
            std::sort(a.begin(), a.end());
            std::sort(b.begin(), b.end());
            std::printf("%-28s %12.0f %10d %10d   (max %d / %d)\n", label, MedianMs(t), a[a.size() / 2],
                        b[b.size() / 2], a.back(), b.back());
        };
        row("empty", captionEmpty, smbstatusEmpty, testparmEmpty);
        row((std::to_string(users) + " remembered users").c_str(), captionFull, smbstatusFull, testparmFull);
    } else {
        std::printf("tool runs not counted: %s\n", why.empty() ? "no private smbd" : why.c_str());
        std::printf("%-28s %12.0f\n%-28s %12.0f\n", "empty: caption [ms]", MedianMs(captionEmpty),
                    "1000 users: caption [ms]", MedianMs(captionFull));
    }
    return 0;
}

}  // namespace
}  // namespace vantry::test

int main(int argc, char** argv) {
    return vantry::test::Main(argc, argv);
}
