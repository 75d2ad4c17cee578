// libFuzzer target: whatever `smbstatus --json` prints, the parser answers Ok, NoState or Error
// without crashing, and the Samba source built on it lists shares, connections, open files and
// sessions within the snapshot's own bounds.
#include <cstddef>
#include <cstdint>
#include <string>

#include "FuzzSupport.h"
#include "platform/ClientAddress.h"
#include "platform/Log.h"
#include "platform/SambaSource.h"
#include "platform/SmbStatusJson.h"

namespace {

using namespace vantry;

// Samba's tools as a real install answers them, but smbstatus prints the input.
class Tools final : public IProcessRunner {
  public:
    std::string status;
    ProcessResult Run(const std::vector<std::string>& argv, std::chrono::milliseconds) override {
        ProcessResult r;
        r.outcome = ProcessResult::Outcome::Exited;
        r.exitCode = 0;
        if (argv[0] == "smbstatus") {
            r.out = status;
        } else if (argv.size() == 3) {
            r.out =
                "[docs]\n\tcomment = Documents share\n\tpath = /srv/docs\n\n"
                "[public]\n\tpath = /srv/public\n\n[lp]\n\tpath = /var/spool\n\tprintable = Yes\n";
        } else {
            r.out = argv[3].find("pid") != std::string::npos ? fuzz::Scratch() + "\n" : "/var/lock\n";
        }
        return r;
    }
};

class System final : public ISambaSystem {
  public:
    bool IsRoot() override { return true; }
    bool IsSmbd(long) override { return true; }
    int Terminate(long) override { return 0; }
    std::chrono::steady_clock::time_point Now() override { return now += std::chrono::seconds(10); }
    std::chrono::steady_clock::time_point now;
};

class NoLog final : public ILog {
  public:
    void Line(const std::string&) override {}
};

std::string Text(NetString s) {
    return s == nullptr ? std::string() : std::string(s);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    static const std::string conf = [] {
        const std::string path = fuzz::InScratch("smb.conf");
        fuzz::WriteWhole(path, "[global]\n");
        fuzz::WriteWhole(fuzz::InScratch("smbd.pid"), "4242\n");
        return path;
    }();
    const std::string_view text = fuzz::Bytes(data, size);

    const SmbStatusParse parsed = ParseSmbStatusJson(text);
    if (parsed.result == SmbStatusParse::Result::Ok) {
        for (const SmbSession& s : parsed.snapshot.sessions) {
            (void)AddressFromSambaHostname(s.hostname);
            (void)AddressInSnapshot(parsed.snapshot, s.remoteMachine);
        }
        for (const SmbTcon& t : parsed.snapshot.tcons)
            (void)ParseIsoTimeUs(t.connectedAt);
    }

    Tools tools;
    tools.status = std::string(text);
    System system;
    NoLog log;
    SambaSource source(tools, log, system, conf);
    const std::int32_t shares = source.SharesInit(nullptr);
    fuzz::Check(shares < 0 || shares == 4);  // three defined shares and IPC$
    for (std::int32_t i = 0; i < shares; ++i) {
        const std::string name = Text(source.ShareName(i));
        const std::int32_t connections = source.ConnectionsInit(nullptr, name.c_str());
        fuzz::Check(parsed.result == SmbStatusParse::Result::Ok || connections <= 0);
        std::vector<std::string> users;
        for (std::int32_t c = 0; c < connections; ++c) {
            fuzz::Check(source.ConnectionName(c) != nullptr);
            users.push_back(Text(source.ConnectionUserName(c)));
        }
        fuzz::Check(source.ConnectionName(connections < 0 ? 0 : connections) == nullptr);
        source.ConnectionsExit();
        const std::string path = Text(source.SharePath(i));
        for (const std::string& user : users) {
            const std::int32_t files = source.FilesInit(nullptr, user.c_str(), path.c_str());
            for (std::int32_t f = 0; f < files; ++f)
                fuzz::Check(source.FilePath(f) != nullptr);
            source.FilesExit();
        }
    }
    source.SharesExit();
    const std::int32_t sessions = source.SessionsInit(nullptr);
    for (std::int32_t s = 0; s < sessions; ++s)
        (void)Text(source.SessionUser(s));
    source.SessionsExit();
    return 0;
}
