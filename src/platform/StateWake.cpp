#include "platform/StateWake.h"

#include <poll.h>
#include <sys/eventfd.h>
#include <sys/inotify.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <condition_variable>
#include <cstdlib>
#include <mutex>
#include <set>
#include <string_view>

#include "platform/Dispatcher.h"

namespace vantry {

using namespace std::chrono_literals;

// --- the schedule --------------------------------------------------------------------------------

void WakeSchedule::Plan(Time at) {
    // Wakes cannot come closer than the gap: a plan already there at most a gap later covers
    // this one. One earlier does not: it may come before what this change brings is there.
    if (last_ && at < *last_ + policy_.minGap)
        at = *last_ + policy_.minGap;
    for (const Time p : plans_) {
        if (p >= at && p < at + policy_.minGap)
            return;
    }
    plans_.insert(std::upper_bound(plans_.begin(), plans_.end(), at), at);
}

void WakeSchedule::Changed(Time now) {
    Plan(now);
    for (const auto d : policy_.followUps)
        Plan(now + d);
}

std::optional<WakeSchedule::Time> WakeSchedule::Next() const {
    if (plans_.empty())
        return std::nullopt;
    if (last_ && plans_.front() < *last_ + policy_.minGap)
        return *last_ + policy_.minGap;
    return plans_.front();
}

bool WakeSchedule::Fire(Time now) {
    const auto next = Next();
    if (!next || *next > now)
        return false;
    plans_.erase(plans_.begin(), std::upper_bound(plans_.begin(), plans_.end(), now));
    last_ = now;
    return true;
}

// --- the inotify watch ---------------------------------------------------------------------------

struct InotifyStateWake::Shared {
    std::mutex mutex;
    std::string folder;
    std::function<void()> wake;
    unsigned generation = 0;  // raised by every Watch: a posted wake of an older one is dropped
    unsigned applied = 0;     // the generation whose folder the thread watches now
    std::condition_variable appliedChanged;
    bool stop = false;
    bool pending = false;  // a wake is queued on the main thread and has not run yet
};

namespace {

std::string RealPath(const std::string& path) {
    if (path.empty())
        return {};
    char* real = ::realpath(path.c_str(), nullptr);
    if (real == nullptr)
        return path;
    std::string out(real);
    std::free(real);
    return out;
}

}  // namespace

InotifyStateWake::InotifyStateWake(Dispatcher& dispatch, const std::string& serverProgram,
                                   WakeSchedule::Policy policy)
    : dispatch_(dispatch),
      server_(RealPath(serverProgram)),
      policy_(std::move(policy)),
      shared_(std::make_shared<Shared>()) {
    inotify_ = ::inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
    event_ = ::eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC);
    if (inotify_ < 0 || event_ < 0) {
        if (inotify_ >= 0)
            ::close(inotify_);
        if (event_ >= 0)
            ::close(event_);
        inotify_ = event_ = -1;
        return;
    }
    thread_ = std::thread([this] { Run(); });
}

InotifyStateWake::~InotifyStateWake() {
    if (thread_.joinable()) {
        {
            std::lock_guard lock(shared_->mutex);
            shared_->stop = true;
            shared_->wake = nullptr;
            ++shared_->generation;
        }
        const std::uint64_t one = 1;
        [[maybe_unused]] const ssize_t n = ::write(event_, &one, sizeof one);
        thread_.join();
    }
    if (inotify_ >= 0)
        ::close(inotify_);
    if (event_ >= 0)
        ::close(event_);
}

void InotifyStateWake::Watch(const std::string& folder, std::function<void()> wake) {
    unsigned generation = 0;
    {
        std::lock_guard lock(shared_->mutex);
        shared_->folder = folder;
        shared_->wake = std::move(wake);
        generation = ++shared_->generation;
        shared_->pending = false;
    }
    if (event_ < 0 || !thread_.joinable())
        return;
    const std::uint64_t one = 1;
    [[maybe_unused]] const ssize_t n = ::write(event_, &one, sizeof one);
    // Once this returns, a change of the folder is seen (a short, bounded wait for the thread).
    std::unique_lock lock(shared_->mutex);
    shared_->appliedChanged.wait_for(lock, 1s, [&] { return shared_->applied - generation < (1u << 31); });
}

bool InotifyStateWake::OtherProgram(const std::string& name) const {
    if (server_.empty() || name.empty() || name.size() > 10 ||
        name.find_first_not_of("0123456789") != std::string::npos) {
        return false;
    }
    char buf[4096];
    const ssize_t n = ::readlink(("/proc/" + name + "/exe").c_str(), buf, sizeof buf - 1);
    if (n <= 0)
        return false;  // gone already, or not ours to read: a change, to be safe
    std::string exe(buf, static_cast<size_t>(n));
    constexpr std::string_view kDeleted = " (deleted)";
    if (exe.size() > kDeleted.size() &&
        exe.compare(exe.size() - kDeleted.size(), kDeleted.size(), kDeleted) == 0)
        exe.resize(exe.size() - kDeleted.size());
    return exe != server_;
}

void InotifyStateWake::Run() {
    using Clock = std::chrono::steady_clock;
    WakeSchedule schedule(policy_);
    std::set<std::string> others;  // entries of other programs' processes, whose end is no change either
    std::string watched;           // the folder asked for
    int watch = -1;                // its inotify watch, -1 while it cannot be watched (not there yet)
    Clock::time_point retryAt{};
    constexpr auto kRetry = 1s;  // smbd makes the folder when it starts

    const auto rewatch = [&](const std::string& folder) {
        if (watch >= 0)
            ::inotify_rm_watch(inotify_, watch);
        watch = -1;
        watched = folder;
        if (!watched.empty()) {
            watch = ::inotify_add_watch(inotify_, watched.c_str(),
                                        IN_CREATE | IN_DELETE | IN_MOVED_FROM | IN_MOVED_TO | IN_DELETE_SELF |
                                            IN_MOVE_SELF | IN_ONLYDIR);
        }
        retryAt = Clock::now() + kRetry;
    };

    for (;;) {
        int timeout = -1;
        const auto now = Clock::now();
        auto until = schedule.Next();
        if (!watched.empty() && watch < 0 && (!until || retryAt < *until))
            until = retryAt;
        if (until) {
            const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(*until - now).count();
            timeout = static_cast<int>(std::clamp<long long>(ms + (*until > now ? 1 : 0), 0, 60000));
        }
        pollfd fds[2] = {{event_, POLLIN, 0}, {inotify_, POLLIN, 0}};
        if (::poll(fds, 2, timeout) < 0 && errno != EINTR)
            return;

        if (fds[0].revents & POLLIN) {
            std::uint64_t count = 0;
            [[maybe_unused]] const ssize_t n = ::read(event_, &count, sizeof count);
            std::string folder;
            unsigned generation = 0;
            {
                std::lock_guard lock(shared_->mutex);
                if (shared_->stop)
                    return;
                folder = shared_->folder;
                generation = shared_->generation;
            }
            if (folder != watched) {
                rewatch(folder);
                schedule = WakeSchedule(policy_);
                others.clear();
            }
            {
                std::lock_guard lock(shared_->mutex);
                shared_->applied = generation;
            }
            shared_->appliedChanged.notify_all();
        }
        if (fds[1].revents & POLLIN) {
            // Which entry changed does not matter, only that one did; a full queue is a change too.
            alignas(inotify_event) char buf[16384];
            bool changed = false;
            for (int reads = 0; reads < 64; ++reads) {
                const ssize_t n = ::read(inotify_, buf, sizeof buf);
                if (n <= 0)
                    break;
                for (ssize_t at = 0; at + static_cast<ssize_t>(sizeof(inotify_event)) <= n;) {
                    const auto* e = reinterpret_cast<const inotify_event*>(buf + at);
                    at += static_cast<ssize_t>(sizeof(inotify_event) + e->len);
                    if (e->wd != watch && !(e->mask & IN_Q_OVERFLOW))
                        continue;  // queued for a folder watched before
                    if (e->mask & (IN_IGNORED | IN_DELETE_SELF | IN_MOVE_SELF)) {
                        watch = -1;  // the folder went (smbd stopped, say): look for it again
                        retryAt = Clock::now() + kRetry;
                    }
                    const std::string name = e->len > 0 ? std::string(e->name) : std::string();
                    if ((e->mask & (IN_CREATE | IN_MOVED_TO)) && OtherProgram(name)) {
                        if (others.size() < 4096)
                            others.insert(name);
                        continue;
                    }
                    if ((e->mask & (IN_DELETE | IN_MOVED_FROM)) && others.erase(name) > 0)
                        continue;
                    changed = true;
                }
            }
            if (changed)
                schedule.Changed(Clock::now());
        }
        if (!watched.empty() && watch < 0 && Clock::now() >= retryAt) {
            rewatch(watched);
            if (watch >= 0)
                schedule.Changed(Clock::now());  // it came (back): what is in it is news
        }

        if (schedule.Fire(Clock::now())) {
            std::lock_guard lock(shared_->mutex);
            if (shared_->stop)
                return;
            // One wake at a time waits for the main thread: a busy main thread gets one, not many.
            if (shared_->wake && !shared_->pending) {
                shared_->pending = true;
                dispatch_.Post([shared = shared_, generation = shared_->generation] {
                    std::function<void()> wake;
                    {
                        std::lock_guard inner(shared->mutex);
                        if (shared->generation != generation || shared->stop)
                            return;
                        shared->pending = false;
                        wake = shared->wake;
                    }
                    if (wake)
                        wake();
                });
            }
        }
    }
}

}  // namespace vantry
