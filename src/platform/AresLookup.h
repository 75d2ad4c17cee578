#pragma once
// The one event loop of the c-ares look-ups: a channel of their own, served on the calling
// thread until the query is answered, its time is up or the caller stops it.
#include <ares.h>

#include <chrono>
#include <functional>
#include <string>

namespace vantry {

struct AresLookupSettings {
    std::chrono::milliseconds timeout;  // the whole look-up, answered or not
    std::string servers;                // "" the system's; else "IP:port,..."
    std::string lookups;                // "" the system's order; "f" hosts file, "b" DNS, "fb" both
};

// Makes a channel after the settings, has start() begin one query on it, and serves the channel's
// sockets in short polls until done says the query's callback has run, the time is up or stop()
// says so (checked between polls). Destroying the channel then ends a query still running: its
// callback runs with ARES_EDESTRUCTION before this returns. False when no channel could be made
// (start is not called).
bool RunAresLookup(const AresLookupSettings& settings, const std::function<void(ares_channel)>& start,
                   const bool& done, const std::function<bool()>& stop);

}  // namespace vantry
