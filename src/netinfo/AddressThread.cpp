#include "netinfo/AddressThread.h"

#include <ares.h>
#include <arpa/inet.h>
#include <netdb.h>
#include <poll.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>

#include "core/Server.h"
#include "netinfo/AgentStream.h"
#include "platform/Dispatcher.h"
#include "platform/ProcessRunner.h"
#include "platform/SambaTools.h"

namespace vantry {

namespace {

std::string ChooseConf(std::string given) {
    if (!given.empty())
        return given;
    if (const char* env = std::getenv("VANTRY_SMB_CONF"); env != nullptr && *env != '\0')
        return env;
    return "/etc/samba/smb.conf";
}

bool IsAddress(int family, const std::string& text) {
    unsigned char buffer[sizeof(in6_addr)];
    return ::inet_pton(family, text.c_str(), buffer) == 1;
}

// c-ares keeps process-wide state that must be set up once before any channel.
bool AresReady() {
    static const bool ready = ares_library_init(ARES_LIB_INIT_ALL) == ARES_SUCCESS;
    return ready;
}

struct LookupResult {
    bool done = false;
    std::string name;
};

void OnHost(void* arg, int status, int, hostent* host) {
    auto* result = static_cast<LookupResult*>(arg);
    result->done = true;
    if (status == ARES_SUCCESS && host != nullptr && host->h_name != nullptr)
        result->name = host->h_name;
}

}  // namespace

// --- this computer's sessions --------------------------------------------------------------------

std::string AddressFromSambaHostname(std::string_view hostname) {
    int family = 0;
    if (hostname.substr(0, 5) == "ipv4:") {
        family = AF_INET;
    } else if (hostname.substr(0, 5) == "ipv6:") {
        family = AF_INET6;
    } else {
        return {};
    }
    std::string_view rest = hostname.substr(5);
    const std::size_t port = rest.rfind(':');
    if (port == std::string_view::npos)
        return {};
    rest = rest.substr(0, port);
    if (rest.size() >= 2 && rest.front() == '[' && rest.back() == ']')
        rest = rest.substr(1, rest.size() - 2);
    std::string address(rest);
    return IsAddress(family, address) ? address : std::string();
}

std::string AddressInSnapshot(const SmbStatusSnapshot& snapshot, const std::string& client) {
    const std::size_t start = client.find_first_not_of('\\');
    if (start == std::string::npos)
        return {};
    const std::string_view name = std::string_view(client).substr(start);
    for (const SmbSession& s : snapshot.sessions) {
        if (s.remoteMachine != name)
            continue;
        std::string address = AddressFromSambaHostname(s.hostname);
        if (address.empty() &&
            (IsAddress(AF_INET, s.remoteMachine) || IsAddress(AF_INET6, s.remoteMachine))) {
            address = s.remoteMachine;
        }
        if (!address.empty())
            return address;
    }
    return {};
}

SmbStatusAddressSource::SmbStatusAddressSource(IProcessRunner& runner, std::string confPath,
                                               std::chrono::milliseconds timeout, std::string program)
    : runner_(runner),
      conf_(ChooseConf(std::move(confPath))),
      timeout_(timeout),
      program_(program.empty() ? SambaTools::Find().smbstatus : std::move(program)) {}

std::string SmbStatusAddressSource::AddressOf(const std::string& client) {
    std::lock_guard<std::mutex> lock(mutex_);
    if (have_ && std::chrono::steady_clock::now() - takenAt_ < kReuse) {
        // A listing taken before this client arrived does not know it: only a hit is reused.
        std::string address = AddressInSnapshot(snapshot_, client);
        if (!address.empty())
            return address;
    }
    have_ = false;
    if (program_.empty())
        return {};  // Samba is not installed
    // Fixed arguments only: the client's name is matched in what the tool prints.
    const ProcessResult r = runner_.Run({program_, "-s", conf_, "--json", "-b"}, timeout_);
    if (!r.Ok())
        return {};
    SmbStatusParse parsed = ParseSmbStatusJson(r.out);
    if (parsed.result == SmbStatusParse::Result::Error)
        return {};
    snapshot_ = std::move(parsed.snapshot);
    takenAt_ = std::chrono::steady_clock::now();
    have_ = true;
    return AddressInSnapshot(snapshot_, client);
}

// --- reverse look-up -----------------------------------------------------------------------------

AresHostNameResolver::AresHostNameResolver(ReverseLookupOptions options) : options_(std::move(options)) {}

std::string AresHostNameResolver::HostNameOf(const std::string& ip, const std::function<bool()>& stop) {
    in_addr v4{};
    in6_addr v6{};
    int family = AF_INET;
    const void* address = &v4;
    int length = sizeof v4;
    if (::inet_pton(AF_INET, ip.c_str(), &v4) != 1) {
        if (::inet_pton(AF_INET6, ip.c_str(), &v6) != 1)
            return {};
        family = AF_INET6;
        address = &v6;
        length = sizeof v6;
    }
    if (!AresReady())
        return {};

    ares_options o{};
    int mask = ARES_OPT_TIMEOUTMS | ARES_OPT_TRIES;
    o.timeout = static_cast<int>(std::max<long long>(1, options_.timeout.count()));
    o.tries = 1;
    std::string lookups = options_.lookups;
    if (!lookups.empty()) {
        o.lookups = lookups.data();
        mask |= ARES_OPT_LOOKUPS;
    }
    ares_channel channel = nullptr;
    if (ares_init_options(&channel, &o, mask) != ARES_SUCCESS)
        return {};
    if (!options_.servers.empty() &&
        ares_set_servers_ports_csv(channel, options_.servers.c_str()) != ARES_SUCCESS) {
        ares_destroy(channel);
        return {};
    }

    LookupResult result;
    ares_gethostbyaddr(channel, address, length, family, OnHost, &result);
    const auto deadline = std::chrono::steady_clock::now() + options_.timeout;
    // Short polls, so that a stop request or the deadline is seen soon whatever c-ares waits for.
    constexpr std::chrono::milliseconds kSlice{100};
    while (!result.done) {
        const auto now = std::chrono::steady_clock::now();
        if (now >= deadline || (stop && stop()))
            break;
        ares_socket_t sockets[ARES_GETSOCK_MAXNUM];
        const int bits = ares_getsock(channel, sockets, ARES_GETSOCK_MAXNUM);
        pollfd fds[ARES_GETSOCK_MAXNUM];
        nfds_t count = 0;
        for (int i = 0; i < ARES_GETSOCK_MAXNUM; ++i) {
            short events = 0;
            if (ARES_GETSOCK_READABLE(bits, i))
                events |= POLLIN;
            if (ARES_GETSOCK_WRITABLE(bits, i))
                events |= POLLOUT;
            if (events != 0)
                fds[count++] = pollfd{sockets[i], events, 0};
        }
        auto wait = std::min<std::chrono::milliseconds>(
            kSlice, std::chrono::duration_cast<std::chrono::milliseconds>(deadline - now));
        const int ready = ::poll(fds, count, static_cast<int>(std::max<long long>(0, wait.count())));
        if (ready < 0 && errno != EINTR)
            break;
        if (ready <= 0) {
            ares_process_fd(channel, ARES_SOCKET_BAD, ARES_SOCKET_BAD);  // its own time-outs
            continue;
        }
        for (nfds_t i = 0; i < count; ++i) {
            if (fds[i].revents == 0)
                continue;
            const bool in = (fds[i].revents & (POLLIN | POLLERR | POLLHUP)) != 0;
            const bool out = (fds[i].revents & POLLOUT) != 0;
            ares_process_fd(channel, in ? fds[i].fd : ARES_SOCKET_BAD, out ? fds[i].fd : ARES_SOCKET_BAD);
        }
    }
    // Ends a query still running; its callback then runs with ARES_EDESTRUCTION.
    ares_destroy(channel);
    return result.name;
}

// --- the worker ----------------------------------------------------------------------------------

ClientAddress SplitAddressReply(const std::string& reply) {
    const std::size_t cr = reply.find('\r');
    if (cr == std::string::npos)
        return {reply, reply};
    return {reply.substr(0, cr), reply.substr(cr + 1)};
}

TIPThread::TIPThread(std::string clientName, std::string computerName, TUser& user, TAgentStream* agent,
                     bool viaAgent, AddressEnv env)
    : TIPThread(std::make_shared<State>(State{
          std::move(clientName), std::move(computerName), user, agent, viaAgent, std::move(env), {}, {}})) {}

TIPThread::TIPThread(std::shared_ptr<State> state)
    : Worker([state](Worker& self) { Run(*state, self); }), state_(std::move(state)) {}

void TIPThread::Run(State& s, Worker& self) {
    s.address = s.hostName = kNotKnown;
    if (s.viaAgent) {
        // No stream or no answer: both empty, as the agent gave them.
        const ClientAddress reply = SplitAddressReply(StreamRequest(s.agent, "IPAddress" + s.client));
        s.address = reply.ip;
        s.hostName = reply.hostName;
    } else {
        std::string ip = s.env.Local != nullptr ? s.env.Local->AddressOf(s.client) : std::string();
        if (!ip.empty()) {
            s.address = ip;
            // A stop request (the user's connection ended) gives up on the name, not the address.
            const std::string name = s.env.Names != nullptr
                                         ? s.env.Names->HostNameOf(ip, [&self] { return self.Terminated(); })
                                         : std::string();
            if (!name.empty())
                s.hostName = name;
        }
    }
    // The user's texts are the main thread's; it waits for this worker while draining, so this
    // returns even when the user's connection ends meanwhile.
    s.env.Dispatch.Invoke([&s] {
        s.user.IP = s.address;
        s.user.HostName = s.hostName;
        if (s.env.OnAddress)
            s.env.OnAddress(s.user);
    });
}

TIPThreadFactory::TIPThreadFactory(const ServerChain& servers, AddressEnv env)
    : servers_(servers), env_(std::move(env)) {}

std::unique_ptr<Worker> TIPThreadFactory::Create(const std::string& clientName,
                                                 const std::string& computerName, TUser& user) {
    const ServerNodeT* node = FindServerNode(servers_, computerName);
    TServer* server = node != nullptr ? node->Server.get() : nullptr;
    TAgentStream* agent = server != nullptr ? server->AgentStream.get() : nullptr;
    // A client of another computer is always asked from its agent; this computer's own clients
    // too when this computer is itself watched through the local agent.
    const bool viaAgent = !computerName.empty() || (server != nullptr && server->ViaAgent);
    return std::make_unique<TIPThread>(clientName, computerName, user, agent, viaAgent, env_);
}

}  // namespace vantry
