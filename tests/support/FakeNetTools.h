#pragma once
// Fakes for the network tools: their settings, the decoy's listener, a connector that hands out
// one end of a socket pair (the test plays the server on the other end).
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <condition_variable>
#include <deque>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "guard/NetToolSettings.h"
#include "platform/Dispatcher.h"
#include "platform/TcpConnect.h"
#include "platform/TcpListener.h"

namespace vantry::test {

class FakeNetToolSettings final : public INetToolSettings {
  public:
    bool whois = true, traceRoute = true, netBus = true;
    std::string server = "whois.iana.org";
    bool Whois() const override { return whois; }
    void SetWhois(bool on) override { whois = on; }
    bool TraceRoute() const override { return traceRoute; }
    std::string WhoisServer() const override { return server; }
    bool NetBusNetScan() const override { return netBus; }
    void SetNetBusNetScan(bool on) override { netBus = on; }
};

class FakeTcpListener final : public ITcpListener {
  public:
    bool refuse = false;  // the port is taken
    int listens = 0, closes = 0;
    std::uint16_t port = 0;

    bool Listen(std::uint16_t p, std::function<void(const TcpPeer&)> onAccept, std::string& error) override {
        ++listens;
        if (refuse) {
            error = "Address already in use";
            return false;
        }
        if (!open_) {
            port = p;
            onAccept_ = std::move(onAccept);
            open_ = true;
        }
        return true;
    }
    void Close() override {
        ++closes;
        open_ = false;
        onAccept_ = nullptr;
    }
    bool Listening() const override { return open_; }
    // A caller knocks (as the main thread hears of it).
    void Knock(const std::string& address, const std::string& error = {}) {
        if (open_ && onAccept_)
            onAccept_(TcpPeer{address, error});
    }

  private:
    bool open_ = false;
    std::function<void(const TcpPeer&)> onAccept_;
};

// Each Connect takes the next planned outcome: a socket (the near end of a pair whose far end
// the test keeps) or an error number.
class PairConnector final : public ITcpConnector {
  public:
    struct Plan {
        int error = 0;  // 0: connect
    };
    // Set before the connector is used.
    std::deque<Plan> plans;

    ~PairConnector() override {
        for (int fd : farEnds_)
            ::close(fd);
    }
    int Connect(const std::string& host, std::uint16_t port, std::chrono::milliseconds,
                const std::function<bool()>&, int& error) override {
        std::lock_guard lock(mutex_);
        hosts_.push_back(host);
        ports_.push_back(port);
        Plan plan = plans.empty() ? Plan{} : plans.front();
        if (!plans.empty())
            plans.pop_front();
        if (plan.error != 0) {
            error = plan.error;
            return -1;
        }
        int fds[2];
        if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, fds) != 0) {
            error = errno;
            return -1;
        }
        farEnds_.push_back(fds[1]);
        made_.notify_all();
        return fds[0];
    }
    // The far end of the n-th connection made (0-based), waiting for it a while; -1 if none.
    int FarEnd(std::size_t n, std::chrono::milliseconds limit = std::chrono::seconds(10)) {
        std::unique_lock lock(mutex_);
        made_.wait_for(lock, limit, [&] { return farEnds_.size() > n; });
        return farEnds_.size() > n ? farEnds_[n] : -1;
    }
    std::vector<std::string> Hosts() {
        std::lock_guard lock(mutex_);
        return hosts_;
    }
    std::vector<std::uint16_t> Ports() {
        std::lock_guard lock(mutex_);
        return ports_;
    }

  private:
    std::mutex mutex_;
    std::condition_variable made_;
    std::deque<int> farEnds_;
    std::vector<std::string> hosts_;
    std::vector<std::uint16_t> ports_;
};

// Runs the dispatcher's work until cond holds or the limit has passed.
inline bool DrainUntil(Dispatcher& dispatch, const std::function<bool()>& cond,
                       std::chrono::milliseconds limit = std::chrono::seconds(10)) {
    const auto end = std::chrono::steady_clock::now() + limit;
    for (;;) {
        dispatch.Drain();
        if (cond())
            return true;
        if (std::chrono::steady_clock::now() >= end)
            return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
}

}  // namespace vantry::test
