// What a file server's administrator sets up, against the real smbd: every share clients really
// use is seen, with the files its clients hold open and by whom; a tool that hangs or prints
// garbage skips a tick instead of ending the run; "disconnect all" over many clients is one
// snapshot and no failure; a connection that starts between two ticks wakes the refresh.
#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "core/Server.h"
#include "platform/Dispatcher.h"
#include "platform/StateWake.h"
#include "policy/Kick.h"
#include "support/SambaTickTest.h"

namespace vantry::test {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// Counts the smbstatus runs of whoever uses it.
class CountingRunner final : public IProcessRunner {
  public:
    ProcessResult Run(const std::vector<std::string>& argv, std::chrono::milliseconds timeout) override {
        if (!argv.empty() && argv[0].size() >= 9 && argv[0].compare(argv[0].size() - 9, 9, "smbstatus") == 0)
            ++smbstatusRuns;
        return real_.Run(argv, timeout);
    }
    std::atomic<int> smbstatusRuns{0};

  private:
    PosixProcessRunner real_;
};

bool MakeFolder(const std::string& path) {
    std::error_code ec;
    fs::create_directories(path, ec);
    return !ec && ::chmod(path.c_str(), 0777) == 0;
}
bool WriteAll(const std::string& path, const std::string& text) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out << text;
    out.close();
    return out.good() && ::chmod(path.c_str(), 0666) == 0;
}

class SambaFidelity : public SambaTickTest {
  protected:
    // The source and the cycle again, over another runner or with another tool time-out.
    void Rebuild(IProcessRunner& runner,
                 std::chrono::milliseconds timeout = SambaSource::kDefaultToolTimeout) {
        h_.reset();
        source_ = std::make_unique<SambaSource>(runner, log_, samba_->ConfPath(), timeout);
        h_ = std::make_unique<TickHarness>(*source_);
        h_->cycle.Log = &log_;
        local_ = &h_->AddComputer();
    }
    FileNodeT* FileOf(const std::string& client, const std::string& share, const std::string& path) {
        ShareNodeT* s = ShareOf(client, share);
        return s ? FindFileNode(s->Files, path) : nullptr;
    }
    static std::string Real(const std::string& path) {
        std::error_code ec;
        const fs::path p = fs::canonical(path, ec);
        return ec ? path : p.string();
    }
};

// --- every kind of share, with its files ----------------------------------------------------------

struct ShareCase {
    const char* name;
    const char* client;  // the client's address
    // Sets the share up (the smbd runs and a tick has read the configuration already); gives
    // the service to connect to, the folder the file lies in and the file's name.
    std::function<bool(PrivateSamba&, std::string& service, std::string& folder)> setUp;
    const char* shareNode;  // the share node's name under the user; "" = the service
};

void PrintTo(const ShareCase& c, std::ostream* os) {
    *os << c.name;
}

class EveryShare : public SambaFidelity, public ::testing::WithParamInterface<ShareCase> {};

TEST_P(EveryShare, ItsClientAppearsHoldsItsFileAndIsNeverIdle) {
    const ShareCase& c = GetParam();
    h_->Tick();  // the configuration as it was before, read once
    std::string service, folder;
    ASSERT_TRUE(c.setUp(*samba_, service, folder)) << samba_->LogTail();
    ASSERT_TRUE(WriteAll(folder + "/held.txt", "held\n"));

    // Idle after one minute, and every tick a minute and a half later than the one before.
    KickSettings settings;
    settings.Idle = 1;
    settings.MaxNumber = 0;
    TKickEngine engine(KickEnv{h_->model, h_->view, h_->box, h_->clock, log_}, settings);
    engine.SetDisconnectMode(DisconnectMode::KickNobody);
    h_->cycle.ApplyDisconnectRules = [&] { engine.ApplyDisconnectRules(); };

    auto alice = Connect(c.client, service, kAlice.name, kAlice.password);
    ASSERT_GE(alice->OpenFile("held.txt"), 0) << alice->Output();
    const std::string share = *c.shareNode ? c.shareNode : service;
    const std::string file = Real(folder) + "/held.txt";
    ASSERT_TRUE(TickUntil([&] { return FileOf(c.client, share, file) != nullptr; }))
        << "user: " << (User(c.client) ? "seen" : "not seen")
        << "; share: " << (ShareOf(c.client, share) ? "seen" : "not seen");
    EXPECT_EQ(User(c.client)->User->UserName, "smbalice");
    EXPECT_EQ(h_->cycle.OpenFileCount, 1);

    for (int tick = 0; tick < 3; ++tick) {
        h_->clock.AdvanceSeconds(90);
        h_->Tick();
    }
    ASSERT_NE(User(c.client), nullptr) << "a user who holds a file open is not idle";
    EXPECT_NE(FileOf(c.client, share, file), nullptr);
    EXPECT_FALSE(alice->SawDisconnection());
    EXPECT_TRUE(log_.lines.empty()) << log_.lines.front();
    ExpectNoDiagnosticStop();
}

INSTANTIATE_TEST_SUITE_P(
    Kinds, EveryShare,
    ::testing::Values(
        ShareCase{"Homes", "127.0.0.2",
                  [](PrivateSamba& s, std::string& service, std::string& folder) {
                      // The service is the user's own name; the folder is the home the section makes.
                      folder = s.Dir() + "/homes/smbalice";
                      service = "smbalice";
                      return MakeFolder(folder) && s.AddShare("homes", {"path = " + s.Dir() + "/homes/%S",
                                                                        "read only = no", "browseable = no"});
                  },
                  ""},
        ShareCase{"AddedByAnIncludeWhileRunning", "127.0.0.3",
                  [](PrivateSamba& s, std::string& service, std::string& folder) {
                      const std::string include = s.Dir() + "/late.conf";
                      folder = s.Dir() + "/late";
                      service = "late";
                      // The include line is there before; the share comes into its file later.
                      return WriteAll(include, "") && s.AddInclude(include) && MakeFolder(folder) &&
                             WriteAll(include, "[late]\n   path = " + folder + "\n   read only = no\n") &&
                             s.Reload();
                  },
                  ""},
        ShareCase{"SymbolicLinkAsPath", "127.0.0.4",
                  [](PrivateSamba& s, std::string& service, std::string& folder) {
                      const std::string real = s.Dir() + "/linked-real";
                      folder = real;
                      service = "linked";
                      std::error_code ec;
                      fs::create_symlink(real, s.Dir() + "/linked-link", ec);
                      return MakeFolder(real) && !ec &&
                             s.AddShare("linked", {"path = " + s.Dir() + "/linked-link", "read only = no"});
                  },
                  ""},
        ShareCase{"PathNotInItsPlainForm", "127.0.0.5",
                  [](PrivateSamba& s, std::string& service, std::string& folder) {
                      folder = s.Dir() + "/plain";
                      service = "dotted";
                      return MakeFolder(folder) &&
                             s.AddShare("dotted", {"path = " + s.Dir() + "/./plain//", "read only = no"});
                  },
                  ""},
        ShareCase{"PathOfEachUser", "127.0.0.6",
                  [](PrivateSamba& s, std::string& service, std::string& folder) {
                      folder = s.Dir() + "/users/smbalice";
                      service = "peruser";
                      return MakeFolder(folder) &&
                             s.AddShare("peruser", {"path = " + s.Dir() + "/users/%U", "read only = no"});
                  },
                  ""},
        ShareCase{"ForcedUser", "127.0.0.7",
                  [](PrivateSamba& s, std::string& service, std::string& folder) {
                      // The client logs on as alice; the server opens the file as bob.
                      folder = s.SharePath("forced");
                      service = "forced";
                      return s.AddShare("forced", {"force user = smbbob", "read only = no"});
                  },
                  ""}),
    [](const ::testing::TestParamInfo<ShareCase>& p) { return std::string(p.param.name); });

// --- files by connection --------------------------------------------------------------------------

TEST_F(SambaFidelity, TwoClientsOfOneAccountEachHoldTheirOwnFile) {
    ASSERT_TRUE(samba_->WriteFile("docs", "first.txt", "1\n"));
    ASSERT_TRUE(samba_->WriteFile("docs", "second.txt", "2\n"));
    auto a = Connect("127.0.0.2", "docs", kAlice.name, kAlice.password);
    auto b = Connect("127.0.0.3", "docs", kAlice.name, kAlice.password);
    ASSERT_GE(a->OpenFile("first.txt"), 0) << a->Output();
    ASSERT_GE(b->OpenFile("second.txt"), 0) << b->Output();
    const std::string first = Real(samba_->SharePath("docs")) + "/first.txt";
    const std::string second = Real(samba_->SharePath("docs")) + "/second.txt";
    ASSERT_TRUE(
        TickUntil([&] { return FileOf("127.0.0.2", "docs", first) && FileOf("127.0.0.3", "docs", second); }));
    EXPECT_EQ(FileOf("127.0.0.2", "docs", second), nullptr);
    EXPECT_EQ(FileOf("127.0.0.3", "docs", first), nullptr);
    EXPECT_EQ(h_->cycle.OpenFileCount, 2);

    // The second closes its file: the first keeps its own, the second has none.
    ASSERT_TRUE(b->Command("close 1"));
    ASSERT_TRUE(
        TickUntil([&] { return ShareOf("127.0.0.3", "docs") && !ShareOf("127.0.0.3", "docs")->Files; }));
    EXPECT_NE(FileOf("127.0.0.2", "docs", first), nullptr);
    EXPECT_EQ(h_->cycle.OpenFileCount, 1);
}

// --- tools that fail -----------------------------------------------------------------------------

// A tool folder of the development setting: the real testparm and smbd, and an smbstatus that
// hangs, prints half its answer, or passes through, as the test says.
class ToolFolder {
  public:
    explicit ToolFolder(const std::string& under) : dir_(under + "/tools") {
        fs::create_directories(dir_);
        fs::create_symlink(SambaTools::Find().testparm, dir_ + "/testparm");
        fs::create_symlink(SambaTools::Find().smbd, dir_ + "/smbd");
        std::ofstream(dir_ + "/smbstatus")
            << "#!/bin/sh\n"
            << "mode=$(cat '" << dir_ << "/mode' 2>/dev/null)\n"
            << "case \"$mode\" in\n"
            << "  hang) exec sleep 30 ;;\n"
            << "  canned) exec cat '" << dir_ << "/canned.json' ;;\n"
            << "  garble) '" << SambaTools::Find().smbstatus << "' \"$@\" | head -c 40; exit 0 ;;\n"
            << "esac\n"
            << "exec '" << SambaTools::Find().smbstatus << "' \"$@\"\n";
        fs::permissions(dir_ + "/smbstatus", fs::perms::owner_all);
        const char* old = std::getenv("VANTRY_SAMBA_TOOLS");
        if (old)
            saved_ = old;
        ::setenv("VANTRY_SAMBA_TOOLS", dir_.c_str(), 1);
    }
    ~ToolFolder() {
        if (saved_.empty())
            ::unsetenv("VANTRY_SAMBA_TOOLS");
        else
            ::setenv("VANTRY_SAMBA_TOOLS", saved_.c_str(), 1);
        std::error_code ec;
        fs::remove_all(dir_, ec);
    }
    void Mode(const std::string& mode) { std::ofstream(dir_ + "/mode") << mode; }
    // What smbstatus prints in mode "canned".
    void Canned(const std::string& json) { std::ofstream(dir_ + "/canned.json") << json; }

  private:
    std::string dir_, saved_;
};

TEST_F(SambaFidelity, AHungOrGarbledSmbstatusSkipsTicksAndTheRunGoesOn) {
    ToolFolder tools(samba_->Dir());
    PosixProcessRunner runner;
    Rebuild(runner, 500ms);
    auto alice = Connect("127.0.0.2", "docs", kAlice.name, kAlice.password);
    ASSERT_GE(alice->OpenFile("readme.txt"), 0) << alice->Output();
    ASSERT_TRUE(
        TickUntil([&] { return ShareOf("127.0.0.2", "docs") && ShareOf("127.0.0.2", "docs")->Files; }));
    TUser* user = User("127.0.0.2")->User;

    for (const char* mode : {"hang", "garble"}) {
        SCOPED_TRACE(mode);
        tools.Mode(mode);
        // Long enough for a run of the tool after the pause the last failure left.
        const auto until = std::chrono::steady_clock::now() + 2500ms;
        while (std::chrono::steady_clock::now() < until) {
            h_->clock.AdvanceSeconds(1);
            h_->Tick();
            ASSERT_EQ(User("127.0.0.2") ? User("127.0.0.2")->User : nullptr, user) << "kept as it was";
            ASSERT_NE(ShareOf("127.0.0.2", "docs")->Files, nullptr);
            std::this_thread::sleep_for(100ms);
        }
    }
    EXPECT_EQ(user->ExitTime, 0);
    ExpectNoDiagnosticStop();
    ASSERT_EQ(log_.lines.size(), 1u) << "one line while it fails, whatever the failure";
    EXPECT_NE(log_.lines[0].find("Cannot read the connections of this computer"), std::string::npos)
        << log_.lines[0];

    // Back to the real tool: a line that says so, and what happened meanwhile is seen.
    tools.Mode("");
    alice->End();
    ASSERT_TRUE(alice->WaitExit());
    ASSERT_TRUE(TickUntil([&] { return User("127.0.0.2") == nullptr; }, 30s));
    ASSERT_EQ(log_.lines.size(), 2u);
    EXPECT_NE(log_.lines[1].find("can be read again"), std::string::npos) << log_.lines[1];
    EXPECT_NE(user->ExitTime, 0);
}

TEST_F(SambaFidelity, AKillGoesOnlyToAConnectionProcessOfThisServerThatSambaKnows) {
    // A listing (here: a planted one) may name a pid that is no longer the connection it was: a
    // program of another name at it, or another connection process. Neither is ended.
    ToolFolder tools(samba_->Dir());
    PosixProcessRunner runner;
    Rebuild(runner);
    const std::string plantedDir = samba_->Dir() + "/planted";
    fs::create_directories(plantedDir);
    fs::copy_file("/bin/sleep", plantedDir + "/smbd");
    const pid_t planted = proc::Spawn({plantedDir + "/smbd", "60"}, "", "");
    ASSERT_GT(planted, 0);
    auto alice = Connect("127.0.0.2", "docs", kAlice.name, kAlice.password);
    ASSERT_TRUE(TickUntil([&] { return User("127.0.0.2") != nullptr; }));
    const std::vector<pid_t> real = samba_->ConnectionProcesses();
    ASSERT_EQ(real.size(), 1u);

    const auto session = [](const char* id, pid_t pid, const char* unique, const char* ip) {
        return std::string("\"") + id + R"(": {"session_id": ")" + id + R"(", "server_id": {"pid": ")" +
               std::to_string(pid) + R"(", "unique_id": ")" + unique +
               R"("}, "username": "x", "remote_machine": ")" + ip + R"("})";
    };
    tools.Canned(R"({"sessions": {)" + session("1", planted, "1", "127.0.0.8") + ", " +
                 session("2", real[0], "12345", "127.0.0.9") + R"(}, "tcons": {}})");
    tools.Mode("canned");
    EXPECT_EQ(source_->KickUser(nullptr, "\\\\127.0.0.8", nullptr, 0), 2214);
    EXPECT_EQ(source_->KickUser(nullptr, "\\\\127.0.0.9", nullptr, 0), 2214);
    EXPECT_FALSE(proc::WaitExit(planted, 300ms)) << "the planted smbd was ended";
    EXPECT_TRUE(alice->Command("pwd", "Current directory is"))
        << "its connection was ended: " << alice->Output();
    ASSERT_EQ(log_.lines.size(), 2u);
    EXPECT_NE(log_.lines[0].find("not Samba's smbd"), std::string::npos) << log_.lines[0];
    EXPECT_NE(log_.lines[1].find("does not match"), std::string::npos) << log_.lines[1];

    // The same connection as Samba itself names it is ended.
    tools.Mode("");
    EXPECT_EQ(source_->KickUser(nullptr, "\\\\127.0.0.2", nullptr, 0), 0);
    EXPECT_TRUE(alice->WaitForDisconnection()) << alice->Output();
    proc::End(planted, 1s);
}

// --- "disconnect all" -----------------------------------------------------------------------------

TEST_F(SambaFidelity, DisconnectAllOverManyClientsIsOneSnapshotAndNoFailure) {
    CountingRunner runner;
    Rebuild(runner);
    KickSettings settings;
    settings.Idle = 0;
    settings.MaxNumber = 0;
    TKickEngine engine(KickEnv{h_->model, h_->view, h_->box, h_->clock, log_}, settings);
    engine.SetDisconnectMode(DisconnectMode::KickNobody);
    h_->cycle.ApplyDisconnectRules = [&] { engine.ApplyDisconnectRules(); };

    // 16 connections from 8 addresses, one of them carrying a second session of another account.
    std::vector<std::unique_ptr<SmbClient>> clients;
    for (int i = 0; i < 16; ++i) {
        const SambaAccount& who = i % 2 ? kBob : kAlice;
        clients.push_back(Connect("127.0.0." + std::to_string(2 + i % 8), "docs", who.name, who.password));
    }
    ASSERT_TRUE(clients[0]->Command(std::string("logon ") + kBob.name + " " + kBob.password, "", 10s));
    ASSERT_TRUE(TickUntil([&] { return h_->model.CurrentUserCount() == 8; }));

    engine.SetDisconnectMode(DisconnectMode::KickAll);
    const int before = runner.smbstatusRuns;
    h_->clock.AdvanceSeconds(1);
    h_->Tick();
    EXPECT_EQ(runner.smbstatusRuns - before, 1) << "the tick's snapshot serves its sweep";
    ForEachNode(local_->Users,
                [](UserNodeT& u) { EXPECT_EQ(u.User->ExitStatus, ConnectionStatus::Kicked) << u.Name; });
    // One line per client, each a disconnection done: none failed.
    ASSERT_EQ(log_.lines.size(), 8u);
    for (const std::string& line : log_.lines)
        EXPECT_EQ(line.rfind("Disconnected ", 0), 0u) << line;
    for (auto& c : clients)
        EXPECT_TRUE(c->WaitForDisconnection()) << c->Ip() << "\n" << c->Output();
    ASSERT_TRUE(samba_->WaitForConnectionCount(0, 15s));
    ASSERT_TRUE(TickUntil([&] { return h_->model.CurrentUserCount() == 0; }));
    EXPECT_EQ(log_.lines.size(), 8u) << "no line once they are gone";
}

// --- the wake -------------------------------------------------------------------------------------

TEST_F(SambaFidelity, AConnectionBetweenTwoTicksWakesTheRefreshAndAShortOneLeavesItsRecord) {
    h_->Tick();  // the configuration read: the source knows its folders
    ASSERT_FALSE(source_->ConnectionFolder().empty());
    InotifyStateWake wake(h_->dispatcher, source_->Tools().smbd);
    ASSERT_TRUE(wake.Available());
    int wakes = 0;
    wake.Watch(source_->ConnectionFolder(), [&] {
        ++wakes;
        h_->Tick();
    });
    const auto runFor = [&](const std::function<bool()>& done, std::chrono::milliseconds span) {
        const auto until = std::chrono::steady_clock::now() + span;
        h_->dispatcher.WaitWhileDraining([&] { return done() || std::chrono::steady_clock::now() >= until; });
        return done();
    };

    // No timer ticks from here: only the wake.
    auto alice = Connect("127.0.0.2", "docs", kAlice.name, kAlice.password);
    EXPECT_TRUE(runFor([&] { return User("127.0.0.2") != nullptr; }, 5s));
    alice->End();
    ASSERT_TRUE(alice->WaitExit());
    EXPECT_TRUE(runFor([&] { return User("127.0.0.2") == nullptr; }, 5s)) << "its end wakes it too";

    // Short connections, in and out between two timer ticks, each leave their record. The
    // clients come and go on a thread of their own while this one runs the main loop. Each ends
    // as soon as a wake has listed it: how soon that is depends on the machine (Samba's own
    // session set-up may outlast the first wake's snapshot), and nothing but a wake lists it.
    const char* const ips[] = {"127.0.0.3", "127.0.0.4", "127.0.0.5"};
    std::atomic<bool> done{false};
    std::atomic<int> connected{0}, current{-1}, seen{-1};
    std::thread clients([&] {
        for (int i = 0; i < 3; ++i) {
            SmbClient brief(*samba_, ips[i], "public");
            if (brief.WaitConnected())
                ++connected;
            current = i;
            const auto until = std::chrono::steady_clock::now() + 15s;
            while (seen.load() < i && std::chrono::steady_clock::now() < until)
                std::this_thread::sleep_for(10ms);
            brief.End();
            brief.WaitExit();
        }
        done = true;
    });
    runFor(
        [&] {
            const int i = current.load();
            if (i > seen.load() && User(ips[i]) != nullptr)
                seen = i;
            return done.load();
        },
        90s);
    clients.join();
    ASSERT_EQ(connected, 3);
    EXPECT_EQ(seen, 2) << "each was listed while it was there";
    const auto allRecorded = [&] {
        for (const char* ip : ips)
            if (Child(*local_->FormerNode, ip) == nullptr)
                return false;
        return true;
    };
    runFor(allRecorded, 15s);
    runFor([] { return false; }, 1500ms);  // the follow-ups of the last end
    for (const char* ip : ips)
        EXPECT_NE(Child(*local_->FormerNode, ip), nullptr) << ip << " left no record";
    EXPECT_GE(wakes, 2);
    // The snapshots' own smbstatus runs make entries there too; they wake nothing.
    const int before = wakes;
    runFor([] { return false; }, 1500ms);
    EXPECT_EQ(wakes, before) << "the refresh woke itself";
    ExpectNoDiagnosticStop();
}

}  // namespace
}  // namespace vantry::test
