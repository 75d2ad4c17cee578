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

}  // namespace vantry
