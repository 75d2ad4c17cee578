// SambaSource over a scripted process runner: what testparm and smbstatus print turns into the
// listings, and every way those tools fail turns into the right answer. The parsers are tested
// on their own first.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "platform/SambaSource.h"
#include "platform/SmbStatusJson.h"
#include "platform/TestParm.h"
#include "support/FakeProcessRunner.h"

namespace vantry::test {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// --- canned tool output --------------------------------------------------------------------------

// smbstatus --json --resolve-uids as measured: alice on docs with readme.txt open, a guest on public.
const char* const kMeasuredJson = R"({
  "timestamp": "2026-12-22T12:38:52.692048+0000",
  "version": "4.17.12-Debian",
  "smb_conf": "/tmp/vantry-smb/smb.conf",
  "sessions": {
    "2206233079": {
      "session_id": "2206233079",
      "server_id": { "pid": "1230", "task_id": "0", "vnn": "4294967295", "unique_id": "1197508910778529820" },
      "uid": 1001, "gid": 1001,
      "username": "smbalice", "groupname": "smbalice",
      "remote_machine": "127.0.0.1",
      "hostname": "ipv4:127.0.0.1:51194",
      "session_dialect": "SMB3_11",
      "encryption": { "cipher": "-", "degree": "none" },
      "signing":    { "cipher": "AES-128-GMAC", "degree": "partial" }
    },
    "1760039041": {
      "session_id": "1760039041",
      "server_id": { "pid": "1232", "task_id": "0", "vnn": "4294967295",
                     "unique_id": "11731423605577084429" },
      "uid": 65534, "gid": 65534, "username": "nobody", "groupname": "nogroup",
      "remote_machine": "127.0.0.1", "hostname": "ipv4:127.0.0.1:51216",
      "session_dialect": "SMB3_11",
      "encryption": { "cipher": "-", "degree": "none" }, "signing": { "cipher": "-", "degree": "none" }
    }
  },
  "tcons": {
    "263384229": {
      "service": "docs",
      "server_id": { "pid": "1230", "task_id": "0", "vnn": "4294967295", "unique_id": "1197508910778529820" },
      "tcon_id": "263384229",
      "session_id": "2206233079",
      "machine": "127.0.0.1",
      "connected_at": "2026-12-22T12:38:51.440208+00:00",
      "encryption": { "cipher": "-", "degree": "none" },
      "signing":    { "cipher": "-", "degree": "none" }
    }
  },
  "open_files": {
    "/tmp/vantry-smb/shares/docs/readme.txt": {
      "service_path": "/tmp/vantry-smb/shares/docs",
      "filename": "readme.txt",
      "fileid": { "devid": 65024, "inode": 10953231, "extid": 0 },
      "num_pending_deletes": 0,
      "opens": {
        "1230/5": {
          "server_id": { "pid": "1230", "task_id": "0", "vnn": "4294967295",
                         "unique_id": "1197508910778529820" },
          "username": "smbalice",
          "uid": 1001,
          "share_file_id": "5",
          "sharemode":   { "hex": "0x00000003", "READ": true, "WRITE": true, "DELETE": false, "text": "RW" },
          "access_mask": { "hex": "0x00000003", "READ_DATA": true, "WRITE_DATA": true, "APPEND_DATA": false,
                           "READ_EA": false, "WRITE_EA": false, "EXECUTE": false, "READ_ATTRIBUTES": false,
                           "WRITE_ATTRIBUTES": false, "DELETE_CHILD": false, "DELETE": false,
                           "READ_CONTROL": false, "WRITE_DAC": false, "SYNCHRONIZE": false,
                           "ACCESS_SYSTEM_SECURITY": false, "text": "RW" },
          "caching": { "READ": false, "WRITE": false, "HANDLE": false, "hex": "0x00000000", "text": "" },
          "oplock": {},
          "lease": {},
          "opened_at": "2026-12-22T12:38:51.747417+00:00"
        }
      }
    }
  }
})";

std::string ServerId(const std::string& pid, const std::string& unique) {
    return R"("server_id": {"pid": ")" + pid + R"(", "task_id": "0", "vnn": "4294967295", "unique_id": ")" +
           unique + R"("})";
}

// Two client connections: pid 500 from 127.0.0.2 carries alice (session 10) and bob (session 9);
// pid 600 from 127.0.0.3 is a guest. Ids are chosen so that text order and number order differ.
const std::string kTwoClients =
    R"({
  "sessions": {
    "10":  {"session_id": "10",  )" +
    ServerId("500", "111") + R"(, "username": "alice",
            "remote_machine": "127.0.0.2", "hostname": "ipv4:127.0.0.2:40000"},
    "9":   {"session_id": "9",   )" +
    ServerId("500", "111") + R"(, "username": "bob",
            "remote_machine": "127.0.0.2", "hostname": "ipv4:127.0.0.2:40000"},
    "300": {"session_id": "300", )" +
    ServerId("600", "222") + R"(, "username": "nobody",
            "remote_machine": "127.0.0.3", "hostname": "ipv4:127.0.0.3:40001"}
  },
  "tcons": {
    "20":  {"tcon_id": "20",  "session_id": "10",  "service": "docs", "machine": "127.0.0.2", )" +
    ServerId("500", "111") + R"(, "connected_at": "2026-12-22T12:00:02.000000+00:00"},
    "100": {"tcon_id": "100", "session_id": "9",   "service": "docs", "machine": "127.0.0.2", )" +
    ServerId("500", "111") + R"(, "connected_at": "2026-12-22T13:00:01.000000+01:00"},
    "9":   {"tcon_id": "9",   "session_id": "300", "service": "docs", "machine": "127.0.0.3", )" +
    ServerId("600", "222") + R"(, "connected_at": "2026-12-22T12:00:02.000000+00:00"},
    "55":  {"tcon_id": "55",  "session_id": "777", "service": "public", "machine": "127.0.0.9", )" +
    ServerId("700", "333") + R"(, "connected_at": "2026-12-22T12:00:00.000000+00:00"},
    "56":  {"tcon_id": "56",  "session_id": "300", "service": "IPC$", "machine": "127.0.0.3", )" +
    ServerId("600", "222") + R"(, "connected_at": "2026-12-22T12:00:03.000000+00:00"}
  },
  "open_files": {
    "/srv/docs/a.txt": {"service_path": "/srv/docs", "filename": "a.txt", "opens": {
        "500/1": {)" +
    ServerId("500", "111") + R"(, "username": "alice", "uid": 1001,
                  "opened_at": "2026-12-22T12:00:05.000000+00:00"},
        "600/2": {)" +
    ServerId("600", "222") + R"(, "username": "nobody", "uid": 65534,
                  "opened_at": "2026-12-22T12:00:03.000000+00:00"}}},
    "/srv/docs/b.txt": {"service_path": "/srv/docs", "filename": "b.txt", "opens": {
        "500/3": {)" +
    ServerId("500", "111") + R"(, "username": "bob", "uid": 1002,
                  "opened_at": "2026-12-22T12:00:04.000000+00:00"}}},
    "/srv/public/p.txt": {"service_path": "/srv/public", "filename": "p.txt", "opens": {
        "600/4": {)" +
    ServerId("600", "222") + R"(, "username": "nobody", "uid": 65534,
                  "opened_at": "2026-12-22T12:00:03.000000+00:00"}}}
  }
})";

const char* const kTestParm =
    "# Global parameters\n"
    "[global]\n"
    "\tlock directory = /elsewhere\n"
    "\tserver string = test server\n"
    "\tidmap config * : backend = tdb\n"
    "\n\n"
    "[docs]\n"
    "\tcomment = Documents\n"
    "\tpath = /srv/docs/\n"
    "\tread only = No\n"
    "\n\n"
    "[homes]\n"
    "\tbrowseable = No\n"
    "\tcomment = Home Directories\n"
    "\n\n"
    "[lp]\n"
    "\tcomment = Printer = queue; \"quoted\"\n"
    "\tpath = /var/spool/samba\n"
    "\tprintable = Yes\n"
    "\n\n"
    "[public]\n"
    "\tpath = /srv/public\n"
    "\tprintable = No\n";

// --- the parsers ---------------------------------------------------------------------------------

TEST(TestParmParse, ReadsSectionsParametersAndServerString) {
    const TestParmListing l = ParseTestParm(kTestParm);
    ASSERT_TRUE(l.ok) << l.error;
    ASSERT_EQ(l.shares.size(), 4u);
    EXPECT_EQ(l.serverString, "test server");
    const ShareDefinition& lp = l.shares[2];
    EXPECT_EQ(lp.name, "lp");
    EXPECT_EQ(lp.comment, "Printer = queue; \"quoted\"") << "split at the first \" = \" only";
    EXPECT_TRUE(lp.printable);
    EXPECT_EQ(l.shares[1].path, "") << "[homes] has no path";
    EXPECT_FALSE(l.shares[3].printable);
}

TEST(TestParmParse, AcceptsOddButValidText) {
    // Windows line ends, an empty value, a share without parameters, no server string.
    const TestParmListing l = ParseTestParm("[global]\r\n\tworkgroup = X\r\n[a]\r\n\tcomment =\r\n[b]\r\n");
    ASSERT_TRUE(l.ok) << l.error;
    ASSERT_EQ(l.shares.size(), 2u);
    EXPECT_EQ(l.shares[0].comment, "");
    EXPECT_EQ(l.shares[1].name, "b");
    EXPECT_FALSE(l.serverString.has_value());
}

TEST(TestParmParse, GarbageIsAnErrorNotAGuess) {
    const std::vector<std::string> garbage = {
        "",
        "Load smb config files from /etc/samba/smb.conf\n",
        "\tpath = /srv\n[docs]\n",  // a parameter before any section
        "[docs\n\tpath = /srv\n",
        "[]\n",
        "[docs]\npath = /srv\n",  // not indented
        "[docs]\n\tpath is /srv\n",
        std::string("[docs]\n\t\0\x01\xff", 9),
    };
    for (const auto& text : garbage) {
        const TestParmListing l = ParseTestParm(text);
        EXPECT_FALSE(l.ok) << "accepted: " << text;
        EXPECT_FALSE(l.error.empty());
        EXPECT_TRUE(l.shares.empty());
    }
}

TEST(TestParmParse, SingleValue) {
    EXPECT_EQ(ParseTestParmValue("/run/samba\n"), "/run/samba");
    EXPECT_EQ(ParseTestParmValue("\n/run/samba\n"), "/run/samba");
    EXPECT_EQ(ParseTestParmValue(""), std::nullopt);
    EXPECT_EQ(ParseTestParmValue("/a\n/b\n"), std::nullopt);
}

TEST(SmbStatusParse, ReadsTheMeasuredSample) {
    const SmbStatusParse p = ParseSmbStatusJson(kMeasuredJson);
    ASSERT_EQ(p.result, SmbStatusParse::Result::Ok) << p.error;
    const SmbStatusSnapshot& s = p.snapshot;
    ASSERT_EQ(s.sessions.size(), 2u);
    ASSERT_EQ(s.tcons.size(), 1u);
    ASSERT_EQ(s.opens.size(), 1u);
    const SmbSession* alice = nullptr;
    for (const auto& x : s.sessions) {
        if (x.username == "smbalice")
            alice = &x;
    }
    ASSERT_NE(alice, nullptr);
    EXPECT_EQ(alice->sessionId, "2206233079");
    EXPECT_EQ(alice->sessionNumber, 2206233079u);
    EXPECT_EQ(alice->pid, "1230");
    EXPECT_EQ(alice->uniqueId, "1197508910778529820");
    EXPECT_EQ(alice->remoteMachine, "127.0.0.1");
    EXPECT_EQ(alice->hostname, "ipv4:127.0.0.1:51194");
    const SmbTcon& t = s.tcons[0];
    EXPECT_EQ(t.tconId, "263384229");
    EXPECT_EQ(t.sessionId, "2206233079");
    EXPECT_EQ(t.service, "docs");
    EXPECT_EQ(t.machine, "127.0.0.1");
    EXPECT_EQ(t.pid, "1230");
    EXPECT_EQ(t.connectedAt, "2026-12-22T12:38:51.440208+00:00");
    const SmbOpen& o = s.opens[0];
    EXPECT_EQ(o.path, "/tmp/vantry-smb/shares/docs/readme.txt");
    EXPECT_EQ(o.servicePath, "/tmp/vantry-smb/shares/docs");
    EXPECT_EQ(o.filename, "readme.txt");
    EXPECT_EQ(o.pid, "1230");
    EXPECT_EQ(o.uniqueId, "1197508910778529820");
    EXPECT_EQ(o.username, "smbalice");
    EXPECT_EQ(o.uid, 1001);
    EXPECT_LT(t.connectedUs, o.openedUs);
}

TEST(SmbStatusParse, MissingListings) {
    // No open_files until a client has ever connected: that is an empty list, not an error.
    const SmbStatusParse noFiles = ParseSmbStatusJson(R"({"sessions": {}, "tcons": {}})");
    EXPECT_EQ(noFiles.result, SmbStatusParse::Result::Ok);
    EXPECT_TRUE(noFiles.snapshot.opens.empty());
    // What smbstatus prints when it cannot read the state (as non-root, for one).
    const SmbStatusParse noState = ParseSmbStatusJson(
        R"({"timestamp": "2026-12-22T14:31:57.982261+0000", "version": "4.17.12-Debian", "smb_conf": "/x"})");
    EXPECT_EQ(noState.result, SmbStatusParse::Result::NoState);
}

TEST(SmbStatusParse, BrokenOrMistypedInputIsAnError) {
    const std::string goodServer = R"("server_id": {"pid": "1", "unique_id": "2"})";
    const std::vector<std::string> broken = {
        "",
        "{",
        "smbstatus only works as root!",
        "[]",
        "null",
        R"({"sessions": []})",
        R"({"sessions": {"1": "x"}})",
        R"({"sessions": {"1": {"session_id": "1"}}})",                             // no server_id
        R"({"sessions": {"1": {"session_id": "1", "server_id": {"pid": "1"}}}})",  // no unique_id
        R"({"sessions": {"1": {"session_id": "1", "server_id": {"pid": "x1", "unique_id": "2"}}}})",
        R"({"sessions": {"1": {"session_id": "-1", )" + goodServer + "}}}",
        R"({"sessions": {"1": {"session_id": "99999999999999999999999", )" + goodServer + "}}}",
        R"({"sessions": {"1": {"session_id": "1", "username": 7, )" + goodServer + "}}}",
        R"({"sessions": {}, "tcons": {"5": {"session_id": "1", "service": 7, )" + goodServer + "}}}",
        R"({"sessions": {}, "tcons": {"5": {"service": "docs", )" + goodServer + "}}}",
        R"({"sessions": {}, "tcons": []})",
        R"({"sessions": {}, "open_files": {"/a": "x"}})",
        R"({"sessions": {}, "open_files": {"/a": {"filename": "a"}}})",  // no service_path
        R"({"sessions": {}, "open_files": {"/a": {"service_path": "/", "opens": {"1/1": {"uid": "x", )" +
            goodServer + "}}}}}",
        R"({"sessions": {}, "open_files": {"/a": {"service_path": "/", "opens": []}}})",
    };
    for (const auto& text : broken) {
        const SmbStatusParse p = ParseSmbStatusJson(text);
        EXPECT_EQ(p.result, SmbStatusParse::Result::Error) << text;
        EXPECT_FALSE(p.error.empty());
        EXPECT_TRUE(p.snapshot.sessions.empty() && p.snapshot.tcons.empty() && p.snapshot.opens.empty());
    }
}

TEST(SmbStatusParse, IsoTimes) {
    EXPECT_EQ(ParseIsoTimeUs("1970-01-01T00:00:00Z"), 0);
    EXPECT_EQ(ParseIsoTimeUs("1970-01-01T00:00:01.5+00:00"), 1500000);
    EXPECT_EQ(ParseIsoTimeUs("1970-01-01T01:00:00+01:00"), 0);
    EXPECT_EQ(ParseIsoTimeUs("1970-01-01T01:00:00+0100"), 0);
    EXPECT_EQ(ParseIsoTimeUs("1969-12-31T23:00:00-01:00"), 0);
    EXPECT_EQ(ParseIsoTimeUs("2000-03-01T00:00:00"), 951868800LL * 1000000);
    EXPECT_EQ(
        ParseIsoTimeUs("2026-12-22T12:38:51.440208+00:00") - ParseIsoTimeUs("2026-12-22T12:38:50+00:00"),
        1440208);
    for (const char* bad : {"", "yesterday", "2026-13-01T00:00:00Z", "2026-12-22T12:38",
                            "2026-12-22T12:38:51.", "2026-12-22T12:38:51+1", "2026-12-22T12:38:51Zjunk"}) {
        EXPECT_EQ(ParseIsoTimeUs(bad), kNoTime) << bad;
    }
}

// --- SambaSource ---------------------------------------------------------------------------------

class FakeSambaSystem final : public ISambaSystem {
  public:
    bool root = true;
    std::set<long> smbds;                // live smbd processes
    std::map<long, int> terminateErrno;  // kill(2) errors to give
    std::vector<long> terminated;
    std::chrono::steady_clock::time_point now{std::chrono::hours(1)};

    bool IsRoot() override { return root; }
    bool IsSmbd(long pid) override { return smbds.count(pid) > 0; }
    int Terminate(long pid) override {
        terminated.push_back(pid);
        const auto it = terminateErrno.find(pid);
        if (it != terminateErrno.end())
            return it->second;
        smbds.erase(pid);
        return 0;
    }
    std::chrono::steady_clock::time_point Now() override { return now; }
};

class RecordingLog final : public ILog {
  public:
    void Line(const std::string& text) override { lines.push_back(text); }
    std::vector<std::string> lines;
};

constexpr long kSmbdPid = 4242;

class SambaSourceTest : public ::testing::Test {
  protected:
    SambaSourceTest() {
        char tmpl[] = "/tmp/vantry-samba-source-XXXXXX";
        dir_ = ::mkdtemp(tmpl);
        conf = (dir_ / "smb.conf").string();
        std::ofstream(conf) << "[global]\n";
        fs::create_directories(dir_ / "pid");
        fs::create_directories(dir_ / "lock" / "msg.lock");
        WritePidFile("smbd.pid", std::to_string(kSmbdPid) + "\n");
        system.smbds = {kSmbdPid, 500, 600, 700};

        runner.Exits(TestParmArgv(), 0, kTestParm,
                     "Load smb config files from ...\nLoaded services file OK.\n");
        runner.Exits(PidDirArgv(), 0, (dir_ / "pid").string() + "\n");
        runner.Exits(LockDirArgv(), 0, (dir_ / "lock").string() + "\n");
        runner.Exits(SmbStatusArgv(), 0, kTwoClients);
    }
    ~SambaSourceTest() override {
        std::error_code ec;
        fs::remove_all(dir_, ec);
    }

    std::vector<std::string> TestParmArgv() const { return {"testparm", "-s", conf}; }
    std::vector<std::string> PidDirArgv() const {
        return {"testparm", "-s", conf, "--parameter-name=pid directory"};
    }
    std::vector<std::string> LockDirArgv() const {
        return {"testparm", "-s", conf, "--parameter-name=lock directory"};
    }
    std::vector<std::string> SmbStatusArgv() const {
        return {"smbstatus", "-s", conf, "--json", "--resolve-uids"};
    }

    void WritePidFile(const std::string& name, const std::string& text) {
        std::ofstream(dir_ / "pid" / name) << text;
    }
    void WriteLockFile(long pid, const std::string& uniqueId) {
        std::ofstream(dir_ / "lock" / "msg.lock" / std::to_string(pid)) << uniqueId << "\n";
    }
    // A new modification time a few nanoseconds on, as an editor saving the same size would give.
    void TouchConf(long nsec) {
        timespec times[2] = {{0, UTIME_OMIT}, {1700000000, nsec}};
        ASSERT_EQ(::utimensat(AT_FDCWD, conf.c_str(), times, 0), 0);
    }

    SambaSource& Source() {
        if (!source_)
            source_.emplace(runner, log, system, conf, 1234ms);
        return *source_;
    }

    std::vector<std::string> Connections(const char* share) {
        std::vector<std::string> out;
        const std::int32_t n = Source().ConnectionsInit(nullptr, share);
        for (std::int32_t i = 0; i < n; ++i) {
            out.push_back(std::string(Source().ConnectionName(i)) + "|" + Source().ConnectionUserName(i));
        }
        return out;
    }
    std::vector<std::string> Files(const char* user, const char* path) {
        std::vector<std::string> out;
        const std::int32_t n = Source().FilesInit(nullptr, user, path);
        for (std::int32_t i = 0; i < n; ++i) {
            EXPECT_EQ(Source().FileShare(i), nullptr);
            out.push_back(std::string(Source().FilePath(i)) + "|" + Source().FileUser(i));
        }
        return out;
    }
    std::vector<std::string> Sessions() {
        std::vector<std::string> out;
        const std::int32_t n = Source().SessionsInit(nullptr);
        for (std::int32_t i = 0; i < n; ++i) {
            EXPECT_EQ(Source().SessionId(i), 0);
            out.push_back(std::string(Source().SessionUser(i)) + "|" + Source().SessionUserName(i));
        }
        return out;
    }

    fs::path dir_;
    std::string conf;
    FakeProcessRunner runner;
    RecordingLog log;
    FakeSambaSystem system;
    std::optional<SambaSource> source_;
};

TEST_F(SambaSourceTest, SharesComeFromTestparmWithTypesAndIpcLast) {
    SambaSource& s = Source();
    EXPECT_TRUE(s.IsNT());
    ASSERT_EQ(s.SharesInit(nullptr), 5);
    struct Want {
        const char *name, *path, *remark;
        std::uint16_t type;
    };
    const Want want[] = {{"docs", "/srv/docs/", "Documents", 0},
                         {"homes", "", "Home Directories", 0},
                         {"lp", "/var/spool/samba", "Printer = queue; \"quoted\"", 1},
                         {"public", "/srv/public", "", 0},
                         {"IPC$", "", "IPC Service (test server)", 3}};
    for (int i = 0; i < 5; ++i) {
        SCOPED_TRACE(i);
        EXPECT_STREQ(s.ShareName(i), want[i].name);
        EXPECT_STREQ(s.SharePath(i), want[i].path);
        EXPECT_STREQ(s.ShareRemark(i), want[i].remark);
        EXPECT_EQ(s.ShareType(i), want[i].type);
    }
    for (int bad : {-1, 5, 1000}) {
        EXPECT_EQ(s.ShareName(bad), nullptr);
        EXPECT_EQ(s.SharePath(bad), nullptr);
        EXPECT_EQ(s.ShareRemark(bad), nullptr);
        EXPECT_EQ(s.ShareType(bad), 65535);
    }
    EXPECT_EQ(runner.CallCount({"smbstatus"}), 1) << "one snapshot for the tick";
    for (const auto& c : runner.calls)
        EXPECT_EQ(c.timeout, 1234ms);
}

TEST_F(SambaSourceTest, IpcRemarkWithoutServerStringAndNoSecondIpc) {
    runner.Exits(TestParmArgv(), 0,
                 "[global]\n\tworkgroup = W\n\n[IPC$]\n\tcomment = mine\n\n[data]\n\tpath = /d\n");
    SambaSource& s = Source();
    ASSERT_EQ(s.SharesInit(nullptr), 2);
    EXPECT_STREQ(s.ShareName(0), "data");
    EXPECT_STREQ(s.ShareName(1), "IPC$");
    EXPECT_STREQ(s.ShareRemark(1), "IPC Service");
    EXPECT_EQ(s.ShareType(1), 3);
}

TEST_F(SambaSourceTest, NamedComputersGoToTheirAgent) {
    SambaSource& s = Source();
    EXPECT_EQ(s.SharesInit("OTHERPC"), -124);
    EXPECT_EQ(s.ConnectionsInit("OTHERPC", "docs"), -124);
    EXPECT_EQ(s.FilesInit("OTHERPC", nullptr, nullptr), -124);
    EXPECT_EQ(s.SessionsInit("OTHERPC"), -124);
    EXPECT_EQ(s.KickUser("OTHERPC", "\\\\127.0.0.2", nullptr, 0), 124);
    EXPECT_EQ(s.SharesInit(""), -124) << "any non-null name";
    EXPECT_TRUE(runner.calls.empty());
    EXPECT_TRUE(system.terminated.empty());
}

struct SnapshotCase {
    const char* name;
    ProcessResult smbstatus;
    std::int32_t want, sessions;
};

class SambaSourceSnapshot : public SambaSourceTest, public ::testing::WithParamInterface<SnapshotCase> {};

TEST_P(SambaSourceSnapshot, ToolAnswersBecomeResults) {
    runner.Answer(SmbStatusArgv(), GetParam().smbstatus);
    EXPECT_EQ(Source().SharesInit(nullptr), GetParam().want);
    // A failed tick keeps no snapshot, so the session listing asks again and gets the same answer.
    EXPECT_EQ(Source().SessionsInit(nullptr), GetParam().sessions);
}

ProcessResult TimedOut() {
    ProcessResult r;
    r.outcome = ProcessResult::Outcome::TimedOut;
    return r;
}

ProcessResult Killed() {
    ProcessResult r;
    r.outcome = ProcessResult::Outcome::Signalled;
    return r;
}

INSTANTIATE_TEST_SUITE_P(
    Answers, SambaSourceSnapshot,
    ::testing::Values(
        SnapshotCase{"Ok", FakeProcessRunner::Exited(0, kTwoClients), 5, 3},
        SnapshotCase{"MeasuredSample", FakeProcessRunner::Exited(0, kMeasuredJson), 5, 2},
        SnapshotCase{"NotRoot",
                     FakeProcessRunner::Exited(1, R"({"timestamp": "x", "version": "4.17.12-Debian"})",
                                               "smbstatus only works as root!\n"),
                     -5, -5},
        SnapshotCase{"NoStateYet", FakeProcessRunner::Exited(0, R"({"timestamp": "x", "version": "y"})"),
                     -2114, -2114},
        SnapshotCase{"BadJson", FakeProcessRunner::Exited(0, R"({"sessions": {"1": )"), -1, -1},
        SnapshotCase{"WrongTypes", FakeProcessRunner::Exited(0, R"({"sessions": {"1": {"server_id": 5}}})"),
                     -1, -1},
        SnapshotCase{"OtherExitCode", FakeProcessRunner::Exited(1, "", "something else\n"), -1, -1},
        SnapshotCase{"TimedOut", TimedOut(), -1, -1}, SnapshotCase{"Killed", Killed(), -1, -1},
        SnapshotCase{"NotInstalled", ProcessResult{}, -1, -1}),
    [](const ::testing::TestParamInfo<SnapshotCase>& tp) { return std::string(tp.param.name); });

TEST_F(SambaSourceTest, KickFollowsTheSnapshotRules) {
    const std::pair<ProcessResult, std::int32_t> cases[] = {
        {FakeProcessRunner::Exited(1, "{}", "smbstatus only works as root!\n"), 5},
        {FakeProcessRunner::Exited(0, "{}"), 2114},
        {TimedOut(), 2214},
        {FakeProcessRunner::Exited(0, "not json"), 2214},
    };
    for (const auto& [answer, want] : cases) {
        runner.Answer(SmbStatusArgv(), answer);
        EXPECT_EQ(Source().KickUser(nullptr, "\\\\127.0.0.2", nullptr, 0), want);
    }
    EXPECT_TRUE(system.terminated.empty());
}

TEST_F(SambaSourceTest, SmbdMustBeRunning) {
    struct Case {
        const char* what;
        std::map<std::string, std::string> pidFiles;
        std::int32_t want;
    };
    const std::string pid = std::to_string(kSmbdPid) + "\n";
    const Case cases[] = {
        {"smbd.pid", {{"smbd.pid", pid}}, 5},
        {"named after the configuration", {{"smbd-smb.conf.pid", pid}}, 5},
        {"no pid file", {}, -2114},
        {"stale pid", {{"smbd.pid", "99999\n"}}, -2114},
        {"stale first, live second", {{"smbd.pid", "99999\n"}, {"smbd-smb.conf.pid", pid}}, 5},
        {"garbage", {{"smbd.pid", "smbd\n"}}, -2114},
        {"empty", {{"smbd.pid", ""}}, -2114},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        fs::remove(dir_ / "pid" / "smbd.pid");
        fs::remove(dir_ / "pid" / "smbd-smb.conf.pid");
        for (const auto& [name, text] : c.pidFiles)
            WritePidFile(name, text);
        const int before = runner.CallCount({"smbstatus"});
        EXPECT_EQ(Source().SharesInit(nullptr), c.want);
        EXPECT_EQ(runner.CallCount({"smbstatus"}) - before, c.want > 0 ? 1 : 0)
            << "no smbstatus run when smbd is not there";
    }
}

TEST_F(SambaSourceTest, NotRootIsLoggedOnceUntilItWorksAgain) {
    system.root = false;
    for (int tick = 0; tick < 5; ++tick) {
        EXPECT_EQ(Source().SharesInit(nullptr), -5);
        EXPECT_EQ(Source().SessionsInit(nullptr), -5);
    }
    EXPECT_EQ(runner.CallCount({"smbstatus"}), 0) << "not even tried without root";
    ASSERT_EQ(log.lines.size(), 1u);
    EXPECT_NE(log.lines[0].find("smbstatus needs root"), std::string::npos) << log.lines[0];
    EXPECT_NE(log.lines[0].find("Run Vantry as root"), std::string::npos) << log.lines[0];

    // The tool's own refusal (root, but still turned away) is the same message, still once.
    system.root = true;
    runner.Exits(SmbStatusArgv(), 1, R"({"timestamp": "x"})", "smbstatus only works as root!\n");
    for (int tick = 0; tick < 3; ++tick)
        EXPECT_EQ(Source().SharesInit(nullptr), -5);
    EXPECT_EQ(log.lines.size(), 1u);

    // Another problem in between is no success: the hint is not repeated after it.
    fs::remove(dir_ / "pid" / "smbd.pid");
    EXPECT_EQ(Source().SharesInit(nullptr), -2114);
    WritePidFile("smbd.pid", std::to_string(kSmbdPid));
    EXPECT_EQ(Source().SharesInit(nullptr), -5);
    const auto hints = [&] {
        return std::count_if(log.lines.begin(), log.lines.end(),
                             [](const std::string& l) { return l.find("needs root") != std::string::npos; });
    };
    EXPECT_EQ(hints(), 1);

    runner.Exits(SmbStatusArgv(), 0, kTwoClients);
    EXPECT_EQ(Source().SharesInit(nullptr), 5);
    runner.Exits(SmbStatusArgv(), 1, "{}", "smbstatus only works as root!\n");
    EXPECT_EQ(Source().SharesInit(nullptr), -5);
    EXPECT_EQ(Source().SharesInit(nullptr), -5);
    EXPECT_EQ(hints(), 2) << "said again after it had worked";
}

TEST_F(SambaSourceTest, TestparmFailuresAreToolErrors) {
    const ProcessResult failures[] = {
        FakeProcessRunner::Exited(1, "", "Error loading services.\n"),
        TimedOut(),
        ProcessResult{},
        FakeProcessRunner::Exited(0, "this is not testparm output\n"),
        FakeProcessRunner::Exited(0, ""),
    };
    for (const ProcessResult& f : failures) {
        runner.Answer(TestParmArgv(), f);
        EXPECT_EQ(Source().SharesInit(nullptr), -1);
        EXPECT_EQ(Source().ConnectionsInit(nullptr, "docs"), -1);
        EXPECT_EQ(Source().SharesExit(), 0);
    }
    EXPECT_EQ(runner.CallCount({"smbstatus"}), 0);
    runner.Exits(TestParmArgv(), 0, kTestParm);
    EXPECT_EQ(Source().SharesInit(nullptr), 5) << "a failed read is tried again, not kept";

    // The directories are needed too.
    runner.Exits(PidDirArgv(), 0, "relative/dir\n");
    TouchConf(1);
    EXPECT_EQ(Source().SharesInit(nullptr), -1);
    runner.TimesOut(LockDirArgv());
    runner.Exits(PidDirArgv(), 0, (dir_ / "pid").string() + "\n");
    EXPECT_EQ(Source().SharesInit(nullptr), -1);

    fs::remove(conf);
    EXPECT_EQ(Source().SharesInit(nullptr), -1) << "no configuration file";
}

TEST_F(SambaSourceTest, ConfigurationIsReadAgainOnlyWhenItChanged) {
    SambaSource& s = Source();
    const auto reads = [&] { return runner.ExactCallCount(TestParmArgv()); };
    ASSERT_EQ(s.SharesInit(nullptr), 5);
    EXPECT_EQ(reads(), 1) << "the first call reads";
    EXPECT_EQ(runner.ExactCallCount(PidDirArgv()), 1);
    for (int tick = 0; tick < 3; ++tick)
        ASSERT_EQ(s.SharesInit(nullptr), 5);
    EXPECT_EQ(s.ConnectionsInit(nullptr, "docs"), 3);
    EXPECT_EQ(reads(), 1);

    runner.Exits(TestParmArgv(), 0, "[global]\n[fresh]\n\tpath = /f\n");
    TouchConf(100);
    ASSERT_EQ(s.SharesInit(nullptr), 2);
    EXPECT_STREQ(s.ShareName(0), "fresh");
    EXPECT_EQ(reads(), 2);
    EXPECT_EQ(runner.ExactCallCount(PidDirArgv()), 2) << "the pid directory may have moved with it";

    TouchConf(101);  // one nanosecond later, same size
    ASSERT_EQ(s.SharesInit(nullptr), 2);
    EXPECT_EQ(reads(), 3);

    std::ofstream(conf, std::ios::app) << "# grown\n";
    TouchConf(101);  // same time, other size
    ASSERT_EQ(s.SharesInit(nullptr), 2);
    EXPECT_EQ(reads(), 4);

    // Replaced by another file (an editor's rename) with the same size and time.
    const std::string other = conf + ".new";
    fs::copy_file(conf, other);
    fs::rename(other, conf);
    TouchConf(101);
    ASSERT_EQ(s.SharesInit(nullptr), 2);
    EXPECT_EQ(reads(), 5);
    ASSERT_EQ(s.SharesInit(nullptr), 2);
    EXPECT_EQ(reads(), 5);
}

TEST_F(SambaSourceTest, ConfigurationPathDefaults) {
    const char* old = std::getenv("VANTRY_SMB_CONF");
    const std::optional<std::string> saved = old ? std::optional<std::string>(old) : std::nullopt;
    ::setenv("VANTRY_SMB_CONF", "/tmp/from-env.conf", 1);
    EXPECT_EQ(SambaSource(runner, log, system).ConfPath(), "/tmp/from-env.conf");
    EXPECT_EQ(SambaSource(runner, log, system, "/given.conf").ConfPath(), "/given.conf");
    ::unsetenv("VANTRY_SMB_CONF");
    EXPECT_EQ(SambaSource(runner, log, system).ConfPath(), "/etc/samba/smb.conf");
    if (saved)
        ::setenv("VANTRY_SMB_CONF", saved->c_str(), 1);
}

TEST_F(SambaSourceTest, ConnectionsOfAShare) {
    ASSERT_EQ(Source().SharesInit(nullptr), 5);
    // By time (13:00:01+01:00 is the earliest), then by tcon id as a number (9 before 20).
    EXPECT_EQ(Connections("docs"),
              (std::vector<std::string>{"127.0.0.2|bob", "127.0.0.3|nobody", "127.0.0.2|alice"}));
    EXPECT_EQ(Connections("DoCs"), Connections("docs")) << "share names ignore case";
    // A tree connect whose session is not in the snapshot: the tcon's machine, no user.
    EXPECT_EQ(Connections("public"), (std::vector<std::string>{"127.0.0.9|"}));
    EXPECT_EQ(Connections("ipc$"), (std::vector<std::string>{"127.0.0.3|nobody"}));
    EXPECT_EQ(Connections("lp"), (std::vector<std::string>{}));
    EXPECT_EQ(Source().ConnectionsInit(nullptr, "nosuch"), -2310);
    EXPECT_EQ(Source().ConnectionName(0), nullptr) << "a failed Init leaves no set";
    EXPECT_EQ(Source().ConnectionsInit(nullptr, "docs "), -2310);
    EXPECT_EQ(Source().ConnectionsInit(nullptr, nullptr), -2310);
    EXPECT_EQ(runner.CallCount({"smbstatus"}), 1) << "every listing of the tick reads the same snapshot";

    ASSERT_EQ(Source().ConnectionsInit(nullptr, "docs"), 3);
    for (int bad : {-1, 3}) {
        EXPECT_EQ(Source().ConnectionName(bad), nullptr);
        EXPECT_EQ(Source().ConnectionUserName(bad), nullptr);
    }
}

TEST_F(SambaSourceTest, ListingsWithoutATickTakeTheirOwnSnapshot) {
    EXPECT_EQ(Connections("docs").size(), 3u);
    EXPECT_EQ(runner.CallCount({"smbstatus"}), 1);
    EXPECT_EQ(Files(nullptr, nullptr).size(), 4u);
    EXPECT_EQ(runner.CallCount({"smbstatus"}), 1);

    runner.TimesOut(SmbStatusArgv());
    EXPECT_EQ(Source().SharesInit(nullptr), -1);
    // The failed tick dropped the old snapshot: nothing stale is listed.
    EXPECT_EQ(Source().ConnectionsInit(nullptr, "docs"), -1);
    EXPECT_EQ(Source().FilesInit(nullptr, nullptr, nullptr), -1);
    EXPECT_EQ(Source().FilePath(0), nullptr);
}

TEST_F(SambaSourceTest, OpenFilesJoinedByUserAndSharePath) {
    ASSERT_EQ(Source().SharesInit(nullptr), 5);
    struct Case {
        const char *user, *path;
        std::vector<std::string> want;
    };
    const Case cases[] = {
        // By opening time, then by path (two opens at 12:00:03).
        {nullptr,
         nullptr,
         {"/srv/docs/a.txt|nobody", "/srv/public/p.txt|nobody", "/srv/docs/b.txt|bob",
          "/srv/docs/a.txt|alice"}},
        {"nobody", nullptr, {"/srv/docs/a.txt|nobody", "/srv/public/p.txt|nobody"}},
        {nullptr, "/srv/docs", {"/srv/docs/a.txt|nobody", "/srv/docs/b.txt|bob", "/srv/docs/a.txt|alice"}},
        {nullptr, "/srv/docs/", {"/srv/docs/a.txt|nobody", "/srv/docs/b.txt|bob", "/srv/docs/a.txt|alice"}},
        {"alice", "/srv/docs/", {"/srv/docs/a.txt|alice"}},
        {"alice", "/srv/public", {}},
        {"ALICE", nullptr, {}},
        {nullptr, "/srv", {}},
        {"", nullptr, {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.user ? c.user : "(any)") + " " + (c.path ? c.path : "(any)"));
        EXPECT_EQ(Files(c.user, c.path), c.want);
    }
    // The share's own path as testparm gives it (with its trailing slash) finds its files.
    ASSERT_STREQ(Source().SharePath(0), "/srv/docs/");
    EXPECT_EQ(Files(nullptr, Source().SharePath(0)).size(), 3u);
    ASSERT_EQ(Source().FilesInit(nullptr, nullptr, nullptr), 4);
    for (int bad : {-1, 4}) {
        EXPECT_EQ(Source().FilePath(bad), nullptr);
        EXPECT_EQ(Source().FileUser(bad), nullptr);
        EXPECT_EQ(Source().FileShare(bad), nullptr);
    }
}

TEST_F(SambaSourceTest, NoOpenFilesListingYet) {
    runner.Exits(SmbStatusArgv(), 0, R"({"sessions": {}, "tcons": {}})");
    EXPECT_EQ(Source().SharesInit(nullptr), 5);
    EXPECT_EQ(Source().FilesInit(nullptr, nullptr, nullptr), 0);
    EXPECT_EQ(Source().SessionsInit(nullptr), 0);
}

TEST_F(SambaSourceTest, SessionsInNumberOrderAndReusedBriefly) {
    ASSERT_EQ(Source().SharesInit(nullptr), 5);
    EXPECT_EQ(Sessions(), (std::vector<std::string>{"127.0.0.2|bob", "127.0.0.2|alice", "127.0.0.3|nobody"}));
    EXPECT_EQ(runner.CallCount({"smbstatus"}), 1) << "the tick's snapshot is fresh enough";
    EXPECT_EQ(Source().SessionUser(3), nullptr);
    EXPECT_EQ(Source().SessionUserName(-1), nullptr);
    EXPECT_EQ(Source().SessionId(-1), 0);

    system.now += 499ms;
    Sessions();
    EXPECT_EQ(runner.CallCount({"smbstatus"}), 1);
    system.now += 1ms;
    runner.Exits(SmbStatusArgv(), 0, kMeasuredJson);
    EXPECT_EQ(Sessions(), (std::vector<std::string>{"127.0.0.1|nobody", "127.0.0.1|smbalice"}));
    EXPECT_EQ(runner.CallCount({"smbstatus"}), 2);
    Sessions();
    EXPECT_EQ(runner.CallCount({"smbstatus"}), 2) << "and that one is reused in turn";
}

TEST_F(SambaSourceTest, ExitForgetsTheSetAndInitReplacesIt) {
    SambaSource& s = Source();
    ASSERT_EQ(s.SharesInit(nullptr), 5);
    ASSERT_EQ(s.ConnectionsInit(nullptr, "docs"), 3);
    ASSERT_EQ(s.FilesInit(nullptr, nullptr, nullptr), 4);
    ASSERT_EQ(s.SessionsInit(nullptr), 3);
    EXPECT_EQ(s.SharesExit(), 0);
    EXPECT_EQ(s.ShareName(0), nullptr);
    EXPECT_EQ(s.ShareType(0), 65535);
    EXPECT_STREQ(s.ConnectionName(0), "127.0.0.2") << "each kind keeps its own set";
    EXPECT_EQ(s.ConnectionsExit(), 0);
    EXPECT_EQ(s.ConnectionName(0), nullptr);
    EXPECT_EQ(s.FilesExit(), 0);
    EXPECT_EQ(s.FilePath(0), nullptr);
    EXPECT_EQ(s.SessionsExit(), 0);
    EXPECT_EQ(s.SessionUser(0), nullptr);
    EXPECT_EQ(s.SharesExit(), 0);
    EXPECT_EQ(s.ConnectionsExit(), 0);
    EXPECT_EQ(s.FilesExit(), 0);
    EXPECT_EQ(s.SessionsExit(), 0);

    ASSERT_EQ(s.ConnectionsInit(nullptr, "docs"), 3);
    ASSERT_EQ(s.ConnectionsInit(nullptr, "public"), 1);
    EXPECT_STREQ(s.ConnectionName(0), "127.0.0.9");
    EXPECT_EQ(s.ConnectionName(1), nullptr);
}

TEST_F(SambaSourceTest, KickEndsEachConnectionProcessOfTheClientOnce) {
    Source().SharesInit(nullptr);
    const int before = runner.CallCount({"smbstatus"});
    // Two sessions on pid 500: the process is ended once.
    EXPECT_EQ(Source().KickUser(nullptr, "\\\\127.0.0.2", nullptr, 7), 0);
    EXPECT_EQ(system.terminated, (std::vector<long>{500}));
    EXPECT_EQ(runner.CallCount({"smbstatus"}), before + 1) << "decided on a fresh snapshot";
    Source().SessionsInit(nullptr);
    EXPECT_EQ(runner.CallCount({"smbstatus"}), before + 2) << "the kicked state is not listed again";
}

TEST_F(SambaSourceTest, KickSelection) {
    struct Case {
        const char *client, *user;
        std::int32_t want;
        std::vector<long> terminated;
    };
    const Case cases[] = {
        {"\\\\127.0.0.3", nullptr, 0, {600}},  {"127.0.0.3", nullptr, 0, {600}},
        {"\\\\127.0.0.2", "bob", 0, {500}},    {"\\\\127.0.0.2", "", 0, {500}},
        {"\\\\127.0.0.2", "nobody", 2312, {}}, {"\\\\127.0.0.2", "BOB", 2312, {}},
        {"\\\\127.0.0.4", nullptr, 2312, {}},  {"\\\\", nullptr, 2312, {}},
        {nullptr, nullptr, 2312, {}},          {"\\\\127.0.0", nullptr, 2312, {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.client ? c.client : "(null)") + " " + (c.user ? c.user : "(null)"));
        system.terminated.clear();
        system.smbds = {kSmbdPid, 500, 600, 700};
        EXPECT_EQ(Source().KickUser(nullptr, c.client, c.user, 0), c.want);
        EXPECT_EQ(system.terminated, c.terminated);
    }
}

TEST_F(SambaSourceTest, KickMatchesNetbiosNamesWithoutCase) {
    runner.Exits(SmbStatusArgv(), 0,
                 R"({"sessions": {"1": {"session_id": "1", )" + ServerId("500", "111") +
                     R"(, "username": "alice", "remote_machine": "alicepc"}}})");
    EXPECT_EQ(Source().KickUser(nullptr, "\\\\ALICEPC", "alice", 0), 0);
    EXPECT_EQ(system.terminated, (std::vector<long>{500}));
}

TEST_F(SambaSourceTest, KickChecksTheProcessBeforeEndingIt) {
    struct Case {
        const char* what;
        bool isSmbd;
        std::optional<std::string> lockFile;  // unique id smbd wrote for pid 600
        std::optional<int> killErrno;
        std::int32_t want;
        bool terminated;
    };
    const Case cases[] = {
        {"plain", true, std::nullopt, std::nullopt, 0, true},
        {"unique id matches", true, "222", std::nullopt, 0, true},
        {"pid now another smbd process", true, "999", std::nullopt, 0, false},
        {"pid no longer smbd", false, std::nullopt, std::nullopt, 0, false},
        {"gone meanwhile", true, std::nullopt, ESRCH, 0, true},
        {"not permitted", true, std::nullopt, EPERM, 5, true},
        {"other failure", true, std::nullopt, EINVAL, 2214, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        system.terminated.clear();
        system.terminateErrno.clear();
        system.smbds = {kSmbdPid, 500, 700};
        if (c.isSmbd)
            system.smbds.insert(600);
        fs::remove(dir_ / "lock" / "msg.lock" / "600");
        if (c.lockFile)
            WriteLockFile(600, *c.lockFile);
        if (c.killErrno)
            system.terminateErrno[600] = *c.killErrno;
        EXPECT_EQ(Source().KickUser(nullptr, "\\\\127.0.0.3", nullptr, 0), c.want);
        EXPECT_EQ(system.terminated, c.terminated ? std::vector<long>{600} : std::vector<long>{});
    }
}

TEST_F(SambaSourceTest, KickNeverEndsTheMainSmbd) {
    runner.Exits(SmbStatusArgv(), 0,
                 R"({"sessions": {"1": {"session_id": "1", )" + ServerId(std::to_string(kSmbdPid), "1") +
                     R"(, "username": "x", "remote_machine": "127.0.0.5"}}})");
    EXPECT_NE(Source().KickUser(nullptr, "\\\\127.0.0.5", nullptr, 0), 0);
    EXPECT_TRUE(system.terminated.empty());
}

}  // namespace
}  // namespace vantry::test
