/*
 * Runs one c-ares query to its end on the calling thread. The settings become channel options,
 * start puts the query on the channel, and a poll loop hands ready sockets back to c-ares, which
 * runs the query's callback from inside those calls. Callback and loop thus share one thread, so
 * done needs no lock. The result tells only whether a channel was made; the answer or its failure
 * arrives through the callback.
 */
#include "platform/AresLookup.h"

#include <poll.h>

#include <algorithm>
#include <cerrno>

namespace vantry {

namespace {

// c-ares keeps process-wide state that must be set up once before any channel (counted by
// c-ares itself).
bool AresReady() {
    // The first call does the set-up and later calls reuse its result, so a failure stands for the
    // rest of the process.
    static const bool ready = ares_library_init(ARES_LIB_INIT_ALL) == ARES_SUCCESS;
    return ready;
}

}  // namespace

bool RunAresLookup(const AresLookupSettings& settings, const std::function<void(ares_channel)>& start,
                   const bool& done, const std::function<bool()>& stop) {
    if (!AresReady())
        return false;
    ares_options o{};
    int mask = ARES_OPT_TIMEOUTMS | ARES_OPT_TRIES;
    // A timeout of 0 becomes 1 ms for c-ares only; the deadline below keeps the 0, so the loop
    // ends at its first check.
    o.timeout = static_cast<int>(std::max<long long>(1, settings.timeout.count()));
    o.tries = 1;
    std::string lookups = settings.lookups;
    if (!lookups.empty()) {
        o.lookups = lookups.data();
        mask |= ARES_OPT_LOOKUPS;
    }
    ares_channel channel = nullptr;
    if (ares_init_options(&channel, &o, mask) != ARES_SUCCESS)
        return false;
    if (!settings.servers.empty() &&
        ares_set_servers_ports_csv(channel, settings.servers.c_str()) != ARES_SUCCESS) {
        ares_destroy(channel);
        return false;
    }

    start(channel);
    const auto deadline = std::chrono::steady_clock::now() + settings.timeout;
    // Short polls, so that a stop request or the deadline is seen soon whatever c-ares waits for.
    constexpr std::chrono::milliseconds kSlice{100};
    // start may already have run the callback, as for a name in the hosts file; the loop is then
    // skipped.
    while (!done) {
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
        // With 250 ms left this waits 100, with 40 left it waits 40.
        const auto wait = std::min<std::chrono::milliseconds>(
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
            // An error or hang-up counts as readable, so that c-ares reads the socket and meets
            // the failure itself.
            const bool in = (fds[i].revents & (POLLIN | POLLERR | POLLHUP)) != 0;
            const bool out = (fds[i].revents & POLLOUT) != 0;
            ares_process_fd(channel, in ? fds[i].fd : ARES_SOCKET_BAD, out ? fds[i].fd : ARES_SOCKET_BAD);
        }
    }
    ares_destroy(channel);
    return true;
}

}  // namespace vantry
