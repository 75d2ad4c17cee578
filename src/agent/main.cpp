// vantry-agent: answers Vantry's requests about this computer's Samba server (shares, connections,
// open files, sessions, closing a session, a client's address) over TCP and a Unix socket.
// Headless; its log (connections, refusals, disconnections; every request with --verbose) goes
// to standard error, its refusals to the journal too.
#include <csignal>
#include <cstdio>
#include <memory>
#include <mutex>
#include <string>

#include "agent/AgentConfig.h"
#include "agent/AgentServer.h"
#include "agent/ListingCache.h"
#include "platform/ClientAddress.h"
#include "platform/HostNameResolver.h"
#include "platform/Log.h"
#include "platform/ProcessRunner.h"
#include "platform/SambaSource.h"
#include "platform/SecurityLog.h"

namespace {

class StderrLog final : public vantry::ILog {
  public:
    void Line(const std::string& text) override {
        std::lock_guard<std::mutex> lock(mutex_);
        std::fprintf(stderr, "%s\n", text.c_str());
        std::fflush(stderr);
    }

  private:
    std::mutex mutex_;
};

vantry::AgentServer* running = nullptr;

extern "C" void OnStopSignal(int) {
    if (running != nullptr)
        running->Stop();
}

}  // namespace

int main(int argc, char* argv[]) {
    vantry::AgentConfig config;
    std::string problem;
    bool help = false;
    if (!vantry::ParseAgentArguments(argc, argv, config, &problem, &help)) {
        std::fprintf(stderr, "vantry-agent: %s\n%s", problem.c_str(), vantry::AgentUsage());
        return 2;
    }
    if (help) {
        std::fputs(vantry::AgentUsage(), stdout);
        return 0;
    }
    std::signal(SIGPIPE, SIG_IGN);

    StderrLog log;
    vantry::PosixProcessRunner runner;
    vantry::SmbStatusAddressSource addresses(runner, config.smbConf);
    vantry::ReverseLookupOptions lookup;
    lookup.timeout = config.lookupTimeout;
    vantry::AresHostNameResolver names(lookup);
    // One Samba source for the whole agent, read at most once a window whoever asks: each
    // connection keeps its own result sets over the shared listings.
    vantry::SambaSource samba(runner, log, config.smbConf);
    vantry::ListingCache cache(samba, config.snapshotWindow);
    vantry::CachedAddresses cachedAddresses(cache, addresses);
    vantry::CachedHostNames cachedNames(names, std::chrono::seconds(30));
    vantry::AgentServices services;
    services.NewSource = [&cache] { return std::make_unique<vantry::CachedSource>(cache); };
    services.Addresses = &cachedAddresses;
    services.Names = &cachedNames;
    vantry::JournalSecurityLog journal("vantry-agent");
    services.Security = &journal;

    vantry::AgentServer server(config, services, log);
    if (!server.Open(&problem)) {
        std::fprintf(stderr, "vantry-agent: %s\n", problem.c_str());
        return 1;
    }
    running = &server;
    struct sigaction action {};
    action.sa_handler = OnStopSignal;
    sigemptyset(&action.sa_mask);
    action.sa_flags = SA_RESTART;
    for (int sig : {SIGTERM, SIGINT, SIGHUP})
        sigaction(sig, &action, nullptr);
    server.Run();
    running = nullptr;
    return 0;
}
