#pragma once
// A source in front of another whose share listing can be made to hang, as a hung tool does:
// while the gate is closed SharesInit waits (bounded) until it opens. Every other call goes
// straight through. SharesInit may run on any thread; the rest is as thread-safe as the source
// behind it.
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>

#include "platform/NetSource.h"

namespace vantry::test {

class GatedSource final : public INetSource {
  public:
    explicit GatedSource(INetSource& inner) : inner_(inner) {}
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

    bool IsNT() const override { return inner_.IsNT(); }
    std::string LastProblem() const override { return inner_.LastProblem(); }
    void ReadText(NetString s, std::string& into) const override { inner_.ReadText(s, into); }
    std::int32_t SharesInit(NetString computer) override {
        ++sharesInits_;
        {
            std::unique_lock lock(mutex_);
            ++waiting_;
            changed_.notify_all();
            changed_.wait_for(lock, std::chrono::seconds(30), [this] { return !closed_; });
            --waiting_;
        }
        return inner_.SharesInit(computer);
    }
    NetString ShareName(std::int32_t i) override { return inner_.ShareName(i); }
    NetString SharePath(std::int32_t i) override { return inner_.SharePath(i); }
    NetString ShareRemark(std::int32_t i) override { return inner_.ShareRemark(i); }
    std::uint16_t ShareType(std::int32_t i) override { return inner_.ShareType(i); }
    std::int32_t SharesExit() override { return inner_.SharesExit(); }
    std::int32_t ConnectionsInit(NetString c, NetString s) override { return inner_.ConnectionsInit(c, s); }
    NetString ConnectionName(std::int32_t i) override { return inner_.ConnectionName(i); }
    NetString ConnectionUserName(std::int32_t i) override { return inner_.ConnectionUserName(i); }
    std::int32_t ConnectionsExit() override { return inner_.ConnectionsExit(); }
    std::int32_t FilesInit(NetString c, NetString u, NetString p) override {
        return inner_.FilesInit(c, u, p);
    }
    NetString FilePath(std::int32_t i) override { return inner_.FilePath(i); }
    NetString FileUser(std::int32_t i) override { return inner_.FileUser(i); }
    NetString FileShare(std::int32_t i) override { return inner_.FileShare(i); }
    std::int32_t FilesExit() override { return inner_.FilesExit(); }
    std::int32_t SessionsInit(NetString c) override { return inner_.SessionsInit(c); }
    std::int32_t SessionId(std::int32_t i) override { return inner_.SessionId(i); }
    NetString SessionUser(std::int32_t i) override { return inner_.SessionUser(i); }
    NetString SessionUserName(std::int32_t i) override { return inner_.SessionUserName(i); }
    std::int32_t SessionsExit() override { return inner_.SessionsExit(); }
    std::int32_t KickUser(NetString c, NetString cl, NetString u, std::int16_t k) override {
        return inner_.KickUser(c, cl, u, k);
    }

  private:
    INetSource& inner_;
    std::mutex mutex_;
    std::condition_variable changed_;
    bool closed_ = false;
    int waiting_ = 0;
    std::atomic<int> sharesInits_{0};
};

}  // namespace vantry::test
