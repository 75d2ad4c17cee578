#include "platform/HostNameResolver.h"

#include <ares.h>
#include <arpa/inet.h>
#include <netdb.h>
#include <poll.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

namespace vantry {

namespace {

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

}  // namespace vantry
