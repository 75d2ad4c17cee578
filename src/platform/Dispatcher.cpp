/*
 * Runs functions from other threads on the thread that constructed the dispatcher. Post appends to
 * a queue under the mutex, Drain takes from its front, and Invoke is a Post that waits on the
 * shared condition variable until its function has run. After Close, Post drops what it is given
 * and Invoke no longer waits.
 */
#include "platform/Dispatcher.h"

#include <chrono>
#include <memory>

namespace vantry {

Dispatcher::Dispatcher() : main_(std::this_thread::get_id()) {}

void Dispatcher::Post(std::function<void()> fn) {
    // Copied under the lock but called after its release, so the hook may itself call into the
    // dispatcher.
    std::function<void()> wake;
    {
        std::lock_guard lock(mutex_);
        if (closed_)
            return;
        queue_.push_back(std::move(fn));
        wake = wake_;
    }
    changed_.notify_all();
    if (wake)
        wake();
}

void Dispatcher::Invoke(const std::function<void()>& fn) {
    if (OnMainThread()) {
        fn();
        return;
    }
    auto done = std::make_shared<bool>(false);
    Post([this, &fn, done] {
        fn();
        std::lock_guard lock(mutex_);
        *done = true;
        changed_.notify_all();
    });
    std::unique_lock lock(mutex_);
    changed_.wait(lock, [&] { return *done || closed_; });
}

void Dispatcher::Close() {
    {
        std::lock_guard lock(mutex_);
        closed_ = true;
        queue_.clear();
    }
    changed_.notify_all();
}

int Dispatcher::Drain() {
    int ran = 0;
    for (;;) {
        std::function<void()> fn;
        {
            std::lock_guard lock(mutex_);
            if (queue_.empty())
                return ran;
            fn = std::move(queue_.front());
            queue_.pop_front();
        }
        // Runs with the mutex released, so fn may call Post; this same loop then runs what it
        // posted.
        fn();
        ++ran;
    }
}

void Dispatcher::WaitWhileDraining(const std::function<bool()>& done) {
    for (;;) {
        Drain();
        if (done())
            return;
        std::unique_lock lock(mutex_);
        // The predicate may turn true without a post (a worker just ends), so wake up briefly.
        changed_.wait_for(lock, std::chrono::milliseconds(5), [&] { return !queue_.empty(); });
    }
}

void Dispatcher::SetWakeHook(std::function<void()> hook) {
    std::lock_guard lock(mutex_);
    wake_ = std::move(hook);
}

}  // namespace vantry
