#pragma once
// What one peer may cost the agent: connections at once, requests per second, log lines per
// second. A peer is a TCP address (any port) or a local uid; each has its own budget, so one
// peer's flood takes nothing from another.
#include <chrono>
#include <cstdint>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

namespace vantry {

using SteadyTime = std::chrono::steady_clock::time_point;

// A token bucket: `rate` per second, at most `burst` saved up.
class TokenBucket {
  public:
    TokenBucket(double rate, double burst, SteadyTime now);
    // Takes one token when there is one.
    bool TryTake(SteadyTime now);
    // Takes one token, owing it when there is none: how long the caller must wait for it.
    std::chrono::milliseconds Reserve(SteadyTime now);
    bool Full(SteadyTime now);

  private:
    void Fill(SteadyTime now);
    double rate_, burst_, tokens_;
    SteadyTime last_;
};

struct PeerLimitSettings {
    int maxConnectionsPerPeer = 8;
    double requestsPerSecond = 500;  // burst: two seconds' worth
};

// Connections and the request rate, per peer. Thread-safe.
class PeerTable {
  public:
    explicit PeerTable(PeerLimitSettings settings) : settings_(settings) {}

    // False when the peer already has its most connections; otherwise it has one more.
    bool AddConnection(const std::string& peer, SteadyTime now);
    void RemoveConnection(const std::string& peer);
    int Connections(const std::string& peer) const;
    // How long the peer's next request must wait for its turn (0: at once).
    std::chrono::milliseconds RequestDelay(const std::string& peer, SteadyTime now);

  private:
    struct Peer {
        int connections = 0;
        std::optional<TokenBucket> requests;
    };
    PeerLimitSettings settings_;
    mutable std::mutex mutex_;
    std::map<std::string, Peer> peers_;  // only peers with a connection
};

struct LogLimitSettings {
    // A watcher's history is some 30 lines a tick, a tick a second or two: it goes through whole,
    // a flood is cut to this.
    double linesPerSecondPerPeer = 50;
    double burstPerPeer = 1000;
    double linesPerSecond = 200;  // all peers together
    double burst = 4000;
    std::size_t maxPeers = 1024;  // beyond it, new peers share one budget
};

// Log lines per peer: a line beyond the peer's budget (or the whole log's) is not written but
// counted, and the count is written once the budget allows ("... N lines suppressed").
// Thread-safe.
class LogLimiter {
  public:
    explicit LogLimiter(LogLimitSettings settings = {}) : settings_(settings) {}

    // The lines to write for this line of the peer: none, the line, or a count of what was
    // suppressed before it and the line.
    std::vector<std::string> Admit(const std::string& peer, const std::string& line, SteadyTime now);
    // Counts of suppressed lines that are due (run now and then): one line per peer whose
    // budget allows it; peers with nothing owed and a full budget are forgotten.
    std::vector<std::string> Flush(SteadyTime now);
    std::uint64_t Suppressed() const;

  private:
    struct Peer {
        TokenBucket lines;
        std::uint64_t suppressed = 0;
    };
    static std::string CountLine(const std::string& peer, std::uint64_t n);
    Peer& Of(const std::string& peer, SteadyTime now, std::string& key);

    LogLimitSettings settings_;
    mutable std::mutex mutex_;
    std::optional<TokenBucket> all_;
    std::map<std::string, Peer> peers_;
    std::uint64_t suppressedTotal_ = 0;
};

}  // namespace vantry
