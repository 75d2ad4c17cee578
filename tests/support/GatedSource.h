#pragma once
// A source in front of another whose share listing can be made to hang, as a hung tool does:
// while the gate is closed SharesInit waits (bounded) until it opens. Every other call goes
// straight through. SharesInit may run on any thread; the rest is as thread-safe as the source
// behind it.
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>

#include "support/ForwardingSource.h"

namespace vantry::test {

class GatedSource final : public ForwardingSource {
  public:
    explicit GatedSource(INetSource& inner) : ForwardingSource(inner) {}
    ~GatedSource() override { Open(); }

    void Close() {
        std::lock_guard lock(mutex_);
        closed_ = true;
    }
    void Open() {
        {
            std::lock_guard lock(mutex_);
            closed_ = false;
        }
        changed_.notify_all();
    }
    // True once a caller waits at the closed gate (within the limit).
    bool WaitBlocked(std::chrono::milliseconds limit = std::chrono::seconds(10)) {
        std::unique_lock lock(mutex_);
        return changed_.wait_for(lock, limit, [this] { return waiting_ > 0; });
    }
    int SharesInits() const { return sharesInits_.load(); }

    std::int32_t SharesInit(NetString computer) override {
        ++sharesInits_;
        {
            std::unique_lock lock(mutex_);
            ++waiting_;
            changed_.notify_all();
            changed_.wait_for(lock, std::chrono::seconds(30), [this] { return !closed_; });
            --waiting_;
        }
        return ForwardingSource::SharesInit(computer);
    }

  private:
    std::mutex mutex_;
    std::condition_variable changed_;
    bool closed_ = false;
    int waiting_ = 0;
    std::atomic<int> sharesInits_{0};
};

}  // namespace vantry::test
