/*
 * Token buckets turn elapsed time into budget, and two tables keyed by peer name apply them.
 * Requests may go into debt and are told how long to wait, while log lines beyond the budget are
 * dropped and counted. The buckets have no lock of their own: each table calls them under its
 * mutex. A request finds its budget only after AddConnection has made the peer's entry.
 */
#include "agent/PeerLimits.h"

#include <algorithm>
#include <cmath>

namespace vantry {

namespace {
constexpr const char* kOtherPeers = "other peers";
}

// Starts full. The floors keep Reserve from dividing by zero and let a bucket hold the one whole
// token TryTake needs.
TokenBucket::TokenBucket(double rate, double burst, SteadyTime now)
    : rate_(std::max(rate, 1e-3)), burst_(std::max(burst, 1.0)), tokens_(burst_), last_(now) {}

void TokenBucket::Fill(SteadyTime now) {
    // A time older than the last one seen adds nothing; a negative span would take tokens away.
    if (now <= last_)
        return;
    tokens_ = std::min(burst_, tokens_ + std::chrono::duration<double>(now - last_).count() * rate_);
    last_ = now;
}

bool TokenBucket::TryTake(SteadyTime now) {
    Fill(now);
    if (tokens_ < 1.0)
        return false;
    tokens_ -= 1.0;
    return true;
}

// The balance may go below zero, so callers queue up behind each other: at 500 a second an empty
// bucket answers 2 ms, then 4 ms for a second call at the same instant.
std::chrono::milliseconds TokenBucket::Reserve(SteadyTime now) {
    Fill(now);
    tokens_ -= 1.0;
    if (tokens_ >= 0)
        return std::chrono::milliseconds(0);
    return std::chrono::milliseconds(static_cast<long long>(std::ceil(-tokens_ / rate_ * 1000.0)));
}

bool TokenBucket::Full(SteadyTime now) {
    Fill(now);
    return tokens_ >= burst_;
}

// --- connections and requests -------------------------------------------------------------------

bool PeerTable::AddConnection(const std::string& peer, SteadyTime now) {
    std::lock_guard<std::mutex> lock(mutex_);
    Peer& p = peers_[peer];
    // Made once per entry and shared by all the peer's connections, so opening more of them brings
    // no extra requests.
    if (!p.requests)
        p.requests.emplace(settings_.requestsPerSecond, settings_.requestsPerSecond * 2, now);
    // A refused connection was not counted, so it must not be given to RemoveConnection.
    if (p.connections >= settings_.maxConnectionsPerPeer)
        return false;
    ++p.connections;
    return true;
}

void PeerTable::RemoveConnection(const std::string& peer) {
    std::lock_guard<std::mutex> lock(mutex_);
    const auto it = peers_.find(peer);
    if (it == peers_.end())
        return;
    if (--it->second.connections <= 0)
        peers_.erase(it);  // a peer that comes back starts with a full budget, as a new one would
}

int PeerTable::Connections(const std::string& peer) const {
    std::lock_guard<std::mutex> lock(mutex_);
    const auto it = peers_.find(peer);
    return it == peers_.end() ? 0 : it->second.connections;
}

std::chrono::milliseconds PeerTable::RequestDelay(const std::string& peer, SteadyTime now) {
    std::lock_guard<std::mutex> lock(mutex_);
    const auto it = peers_.find(peer);
    if (it == peers_.end() || !it->second.requests)
        return std::chrono::milliseconds(0);
    return it->second.requests->Reserve(now);
}

// --- log lines ----------------------------------------------------------------------------------

std::string LogLimiter::CountLine(const std::string& peer, std::uint64_t n) {
    return peer + ": " + std::to_string(n) + (n == 1 ? " log line" : " log lines") + " suppressed";
}

LogLimiter::Peer& LogLimiter::Of(const std::string& peer, SteadyTime now, std::string& key) {
    key = peer;
    // Peers already known keep their own bucket when the table is full; `key` tells the caller
    // which name the count belongs to.
    if (peers_.find(key) == peers_.end() && peers_.size() >= settings_.maxPeers)
        key = kOtherPeers;
    auto it = peers_.find(key);
    if (it == peers_.end())
        it =
            peers_
                .emplace(key, Peer{TokenBucket(settings_.linesPerSecondPerPeer, settings_.burstPerPeer, now)})
                .first;
    return it->second;
}

std::vector<std::string> LogLimiter::Admit(const std::string& peer, const std::string& line, SteadyTime now) {
    std::lock_guard<std::mutex> lock(mutex_);
    if (!all_)
        all_.emplace(settings_.linesPerSecond, settings_.burst, now);
    std::string key;
    Peer& p = Of(peer, now, key);
    // The whole log's budget is only spent on lines the peer's own budget allows.
    if (!p.lines.TryTake(now) || !all_->TryTake(now)) {
        ++p.suppressed;
        ++suppressedTotal_;
        return {};
    }
    std::vector<std::string> out;
    if (p.suppressed != 0) {
        // The count rides along with the admitted line and costs no token; in Flush it costs one
        // from both budgets.
        out.push_back(CountLine(key, p.suppressed));
        p.suppressed = 0;
    }
    out.push_back(line);
    return out;
}

std::vector<std::string> LogLimiter::Flush(SteadyTime now) {
    std::lock_guard<std::mutex> lock(mutex_);
    if (!all_)
        all_.emplace(settings_.linesPerSecond, settings_.burst, now);
    std::vector<std::string> out;
    for (auto it = peers_.begin(); it != peers_.end();) {
        Peer& p = it->second;
        if (p.suppressed != 0 && p.lines.TryTake(now) && all_->TryTake(now)) {
            out.push_back(CountLine(it->first, p.suppressed));
            p.suppressed = 0;
        }
        // Forgetting a peer earlier would hand it a fresh burst: with the defaults, an empty
        // bucket needs 20 s (1000 / 50) to get here.
        if (p.suppressed == 0 && p.lines.Full(now)) {
            it = peers_.erase(it);
        } else {
            ++it;
        }
    }
    return out;
}

// A running total: reporting a peer's count does not lower it.
std::uint64_t LogLimiter::Suppressed() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return suppressedTotal_;
}

}  // namespace vantry
