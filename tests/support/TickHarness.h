#pragma once
// A refresh cycle wired to fakes: the model, the panels, a settable clock, recording view and
// boxes, and a source handed to the model as the local adapter.
#include <chrono>
#include <functional>
#include <memory>

#include "core/InfoPanel.h"
#include "core/Model.h"
#include "netinfo/RefreshCycle.h"
#include "platform/Clock.h"
#include "platform/Dispatcher.h"
#include "platform/NetSource.h"
#include "support/FakeSound.h"
#include "support/FakeView.h"

namespace vantry::test {

class TickHarness {
  public:
    explicit TickHarness(INetSource& source, AddressWorkerFactory* workers = nullptr);

    // Adds a monitored computer (the local one by default).
    ServerNodeT& AddComputer(const std::string& name = "", bool viaAgent = false);
    // One tick, its reads awaited and its rules run.
    void Tick() {
        cycle.RefreshTimerTimer();
        cycle.Settle();
    }
    // Ticks a second apart on the clock, 50 ms apart in real time, until the condition holds after
    // a tick or the real time is up (a server's state follows its clients asynchronously).
    bool TickUntil(const std::function<bool()>& condition, std::chrono::milliseconds timeout);

    FakeClock clock;
    FakeView view;
    FakeMessageBox box;
    FakeSound sound;
    FakeAppControl app;
    Dispatcher dispatcher;
    TickSettings settings;
    ConnectionModel model{view};
    InfoPanels panels{model, view, clock};
    RefreshCycle cycle;
};

}  // namespace vantry::test
