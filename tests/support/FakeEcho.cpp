/*
 * Plays out a trace against a script, with no network and no real waiting. A service hands out
 * handles; sending logs the probe, asks the script for an answer and queues it by due time, and
 * waiting takes the earliest queued answer or runs out the deadline. The clock, the numbering and
 * the queue belong to one handle and have no lock, while the logs sit in the service under its
 * mutex. A handle keeps a reference to its service, which must outlive it.
 */
#include "FakeEcho.h"

#include <algorithm>
#include <map>

namespace vantry::test {

IpAddr Ip(unsigned a, unsigned b, unsigned c, unsigned d) {
    IpAddr address = 0;
    // Writing byte by byte fixes the order in memory whatever the machine's endianness: Ip(10, 0,
    // 0, 1) is stored as 10, 0, 0, 1.
    auto* bytes = reinterpret_cast<unsigned char*>(&address);
    bytes[0] = static_cast<unsigned char>(a);
    bytes[1] = static_cast<unsigned char>(b);
    bytes[2] = static_cast<unsigned char>(c);
    bytes[3] = static_cast<unsigned char>(d);
    return address;
}

FakeEchoService::Script FakeEchoService::Path(std::vector<IpAddr> routers, IpAddr destination,
                                              bool destinationAnswers) {
    return [routers, destination, destinationAnswers](IpAddr to, std::uint8_t ttl,
                                                      int) -> std::optional<FakeAnswer> {
        if (to != destination)
            return std::nullopt;
        // With two routers, times-to-live 1 and 2 pick routers[0] and routers[1], and 3 falls
        // through to the destination.
        if (ttl <= routers.size()) {
            const IpAddr router = routers[ttl - 1u];
            if (router == 0)
                return std::nullopt;
            return FakeAnswer{router, kIpTtlExpiredTransit, 1};
        }
        if (!destinationAnswers)
            return std::nullopt;
        return FakeAnswer{destination, kIpSuccess, 2};
    };
}

class FakeEchoHandle final : public IEchoHandle {
  public:
    explicit FakeEchoHandle(FakeEchoService& world) : world_(world) {}

    EchoClock::time_point Now() override { return now_; }

    std::optional<std::uint16_t> SendEcho(IpAddr destination, std::span<const std::uint8_t> data,
                                          const IpOptionInformation& options) override {
        const std::uint16_t number = next_++;
        // The count starts at 0 and is kept per handle, so a new handle begins again at attempt 0.
        const int attempt = attempts_[{destination, options.Ttl}]++;
        {
            std::lock_guard lock(world_.mutex_);
            world_.sent_.push_back(SentProbe{destination, options.Ttl, attempt,
                                             std::vector<std::uint8_t>(data.begin(), data.end()), Ms()});
        }
        // The script runs after the lock is released, so it may call Sent() itself without
        // deadlock.
        if (world_.script) {
            if (std::optional<FakeAnswer> a = world_.script(destination, options.Ttl, attempt)) {
                // Sending does not move the clock, so probes sent back to back share one starting
                // time and their delays overlap.
                const auto at = now_ + std::chrono::milliseconds(a->DelayMs);
                IcmpEchoReply reply{a->From, a->Status, static_cast<std::uint32_t>(a->DelayMs), 0};
                due_.emplace(at, Answer{number, reply});
            }
        }
        return number;
    }

    std::optional<Answer> WaitReply(EchoClock::time_point deadline,
                                    std::span<std::uint8_t> replyBuffer) override {
        {
            std::lock_guard lock(world_.mutex_);
            world_.replySizes_.push_back(replyBuffer.size());
        }
        // An answer due after the deadline stays queued for a later wait: one due at 50 ms is
        // missed by a deadline of 30 ms and returned for one of 60 ms.
        if (!due_.empty() && due_.begin()->first <= deadline) {
            auto first = due_.begin();
            // An answer may have fallen due before the present moment; max keeps the clock from
            // running backwards.
            now_ = std::max(now_, first->first);
            Answer a = first->second;
            due_.erase(first);
            Note();
            return a;
        }
        now_ = std::max(now_, deadline);
        Note();
        return std::nullopt;
    }

  private:
    long long Ms() const {
        return std::chrono::duration_cast<std::chrono::milliseconds>(now_ - start_).count();
    }
    void Note() {
        std::lock_guard lock(world_.mutex_);
        // Keeps the longest run of a single handle, not the sum over handles.
        world_.elapsed_ = std::max(world_.elapsed_, Ms());
    }

    FakeEchoService& world_;
    EchoClock::time_point start_{std::chrono::hours(1)};
    EchoClock::time_point now_{std::chrono::hours(1)};
    std::uint16_t next_ = 1;
    std::map<std::pair<IpAddr, std::uint8_t>, int> attempts_;
    std::multimap<EchoClock::time_point, Answer> due_;
};

std::unique_ptr<IEchoHandle> FakeEchoService::IcmpCreateFile() {
    if (!why.empty())
        return nullptr;
    {
        std::lock_guard lock(mutex_);
        ++handles_;
    }
    return std::make_unique<FakeEchoHandle>(*this);
}

std::vector<SentProbe> FakeEchoService::Sent() const {
    std::lock_guard lock(mutex_);
    return sent_;
}

std::vector<std::size_t> FakeEchoService::ReplyBufferSizes() const {
    std::lock_guard lock(mutex_);
    return replySizes_;
}

int FakeEchoService::HandlesOpened() const {
    std::lock_guard lock(mutex_);
    return handles_;
}

long long FakeEchoService::ElapsedMs() const {
    std::lock_guard lock(mutex_);
    return elapsed_;
}

}  // namespace vantry::test
