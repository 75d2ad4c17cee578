#include "gui/ShareProbe.h"

#include <utility>

namespace vantry {

ShareProbe::ShareProbe(std::function<Outcome()> look, std::function<bool()> busy, QObject* parent)
    : QObject(parent), look_(std::move(look)), busy_(std::move(busy)) {
    timer_.setSingleShot(true);
    connect(&timer_, &QTimer::timeout, this, &ShareProbe::Look);
}

void ShareProbe::Start() {
    timer_.stop();
    looks_ = 0;
    Look();
}

void ShareProbe::Stop() {
    timer_.stop();
}

void ShareProbe::Look() {
    // A tick, or a request waiting for its reply, has a listing open: this one would replace it.
    if (busy_ && busy_()) {
        timer_.start(retryMs_);
        return;
    }
    ++looks_;
    if (look_() == Outcome::Failed && looks_ <= kRetries)
        timer_.start(retryMs_);
}

}  // namespace vantry
