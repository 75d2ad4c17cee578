#include "platform/HostAddress.h"

#include <ares.h>
#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>

#include <algorithm>
#include <cerrno>

namespace vantry {

namespace {

bool AresReady() {
    // Counted by c-ares itself: each user may start it once.
    static const bool ready = ares_library_init(ARES_LIB_INIT_ALL) == ARES_SUCCESS;
    return ready;
}

struct LookupResult {
    bool done = false;
    std::vector<std::string> addresses;
};

void OnAddresses(void* arg, int status, int, ares_addrinfo* info) {
    auto* result = static_cast<LookupResult*>(arg);
    result->done = true;
    if (status != ARES_SUCCESS || info == nullptr) {
        if (info != nullptr)
            ares_freeaddrinfo(info);
        return;
    }
    for (ares_addrinfo_node* n = info->nodes; n != nullptr; n = n->ai_next) {
        char text[INET6_ADDRSTRLEN] = {};
        if (n->ai_family == AF_INET && n->ai_addr != nullptr) {
            ::inet_ntop(AF_INET, &reinterpret_cast<sockaddr_in*>(n->ai_addr)->sin_addr, text, sizeof text);
        } else if (n->ai_family == AF_INET6 && n->ai_addr != nullptr) {
            ::inet_ntop(AF_INET6, &reinterpret_cast<sockaddr_in6*>(n->ai_addr)->sin6_addr, text, sizeof text);
        } else {
            continue;
        }
        const std::string address(text);
        if (std::find(result->addresses.begin(), result->addresses.end(), address) == result->addresses.end())
            result->addresses.push_back(address);
    }
    ares_freeaddrinfo(info);
}

bool IsNumeric(const std::string& name, int family) {
    unsigned char buffer[sizeof(in6_addr)];
    if ((family == AF_INET || family == AF_UNSPEC) && ::inet_pton(AF_INET, name.c_str(), buffer) == 1)
        return true;
    return (family == AF_INET6 || family == AF_UNSPEC) && ::inet_pton(AF_INET6, name.c_str(), buffer) == 1;
}

}  // namespace

AresHostAddressResolver::AresHostAddressResolver(NameLookupOptions options) : options_(std::move(options)) {}

std::vector<std::string> AresHostAddressResolver::AddressesOf(const std::string& name, int family,
                                                              const std::function<bool()>& stop) {
    if (name.empty() || name.size() > 253 || name.find('\0') != std::string::npos)
        return {};
    if (IsNumeric(name, family))
        return {name};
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
    ares_addrinfo_hints hints{};
    hints.ai_family = family;
    hints.ai_socktype = SOCK_STREAM;
    ares_getaddrinfo(channel, name.c_str(), nullptr, &hints, OnAddresses, &result);
    const auto deadline = std::chrono::steady_clock::now() + options_.timeout;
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
        const auto wait = std::min<std::chrono::milliseconds>(
            kSlice, std::chrono::duration_cast<std::chrono::milliseconds>(deadline - now));
        const int ready = ::poll(fds, count, static_cast<int>(std::max<long long>(0, wait.count())));
        if (ready < 0 && errno != EINTR)
            break;
        if (ready <= 0) {
            ares_process_fd(channel, ARES_SOCKET_BAD, ARES_SOCKET_BAD);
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
    ares_destroy(channel);
    return result.addresses;
}

}  // namespace vantry
