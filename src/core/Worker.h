#pragma once
// A background worker: created suspended, started once, asked to stop, waited for. The main
// thread waits through the dispatcher so that work the worker hands over still runs. The work is
// a function, not a virtual method: the running thread must never call into a derived object
// that is being destroyed.
#include <atomic>
#include <functional>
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

}  // namespace vantry
