#pragma once
// Workers hand work to the main thread through this one queue. The GUI layer sets a wake-up
// hook that schedules Drain() in its event loop; a main thread that blocks on a worker keeps
// draining while it waits, so a worker waiting for the main thread never deadlocks it.
#include <condition_variable>
#include <deque>
#include <functional>
#include <mutex>
#include <thread>

namespace vantry {

class Dispatcher {
  public:
    Dispatcher();

    // Any thread: queue fn to run on the main thread.
    void Post(std::function<void()> fn);
    // Any thread: run fn on the main thread and return once it has run. On the main thread
    // itself fn runs at once.
    void Invoke(const std::function<void()>& fn);

    // Main thread: run everything queued so far. Returns how many ran.
    int Drain();
    // Main thread: run queued work until done() is true.
    void WaitWhileDraining(const std::function<bool()>& done);

    // Main thread, at the end: queued and later work is dropped, and workers waiting in Invoke
    // return, so nothing waits for a main thread that no longer drains.
    void Close();

    void SetWakeHook(std::function<void()> hook);
    bool OnMainThread() const { return std::this_thread::get_id() == main_; }

  private:
    std::thread::id main_;
    std::mutex mutex_;
    std::condition_variable changed_;
    std::deque<std::function<void()>> queue_;
    std::function<void()> wake_;
    bool closed_ = false;
};

}  // namespace vantry
