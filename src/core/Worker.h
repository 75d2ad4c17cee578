#pragma once
// A background worker: created suspended, started once, asked to stop, waited for. The main
// thread waits through the dispatcher so that work the worker hands over still runs. The work is
// a function, not a virtual method: the running thread must never call into a derived object
// that is being destroyed.
#include <atomic>
#include <condition_variable>
#include <deque>
#include <functional>
#include <mutex>
#include <thread>

namespace vantry {

class Dispatcher;

class Worker {
  public:
    Worker() = default;
    explicit Worker(std::function<void(Worker&)> body) : body_(std::move(body)) {}
    virtual ~Worker();
    Worker(const Worker&) = delete;
    Worker& operator=(const Worker&) = delete;

    void Start();
    void Terminate() { stop_.store(true); }
    bool Terminated() const { return stop_.load(); }
    bool Finished() const { return finished_.load(std::memory_order_acquire); }
    // Blocks until the body has returned; runs dispatched work meanwhile.
    void WaitFor(Dispatcher& dispatcher);

  private:
    std::function<void(Worker&)> body_;
    std::thread thread_;
    std::atomic<bool> stop_{false};
    std::atomic<bool> finished_{false};
};

// One thread for many pieces of work, run one after another in the order given, so that work
// that comes every second (a tick's read of this computer) does not start a thread each time and
// finds its data in the caches it left. Waited for and joined when it goes.
class TaskThread {
  public:
    TaskThread();
    ~TaskThread();
    TaskThread(const TaskThread&) = delete;
    TaskThread& operator=(const TaskThread&) = delete;

    void Run(std::function<void()> task);
    // A task is waiting or running.
    bool Busy() const;
    // Blocks until no task waits or runs; runs dispatched work meanwhile.
    void WaitFor(Dispatcher& dispatcher);

  private:
    void Loop();

    mutable std::mutex mutex_;
    std::condition_variable wake_;
    std::deque<std::function<void()>> tasks_;
    bool running_ = false;
    bool stop_ = false;
    std::thread thread_;
};

}  // namespace vantry
