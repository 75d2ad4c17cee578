#include "core/Worker.h"

#include "platform/Dispatcher.h"

namespace vantry {

Worker::~Worker() {
    // Owners wait before releasing; at the very end the dispatcher is closed first, so a body
    // that hands work over returns instead of waiting for the main thread.
    Terminate();
    if (thread_.joinable())
        thread_.join();
}

void Worker::Start() {
    thread_ = std::thread([this] {
        if (body_)
            body_(*this);
        finished_.store(true, std::memory_order_release);
    });
}

void Worker::WaitFor(Dispatcher& dispatcher) {
    if (!thread_.joinable())
        return;
    dispatcher.WaitWhileDraining([this] { return Finished(); });
    thread_.join();
}

TaskThread::TaskThread() : thread_([this] { Loop(); }) {}

TaskThread::~TaskThread() {
    {
        const std::lock_guard<std::mutex> lock(mutex_);
        stop_ = true;
    }
    wake_.notify_all();
    thread_.join();
}

void TaskThread::Run(std::function<void()> task) {
    {
        const std::lock_guard<std::mutex> lock(mutex_);
        tasks_.push_back(std::move(task));
    }
    wake_.notify_all();
}

bool TaskThread::Busy() const {
    const std::lock_guard<std::mutex> lock(mutex_);
    return running_ || !tasks_.empty();
}

void TaskThread::WaitFor(Dispatcher& dispatcher) {
    dispatcher.WaitWhileDraining([this] { return !Busy(); });
}

void TaskThread::Loop() {
    std::unique_lock<std::mutex> lock(mutex_);
    for (;;) {
        wake_.wait(lock, [this] { return stop_ || !tasks_.empty(); });
        // The work given before the end still runs: its owner waits for it.
        if (tasks_.empty())
            return;
        std::function<void()> task = std::move(tasks_.front());
        tasks_.pop_front();
        running_ = true;
        lock.unlock();
        task();
        task = nullptr;  // what it holds goes before it counts as done
        lock.lock();
        running_ = false;
    }
}

}  // namespace vantry
