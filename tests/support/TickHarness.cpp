/*
 * Wires a refresh cycle to fakes and drives it by simulated seconds.
 */
#include "support/TickHarness.h"

#include <thread>

namespace vantry::test {

TickHarness::TickHarness(INetSource& source, AddressWorkerFactory* workers)
    : model(view, ServerContext{&source, {}, {}, {}}),
      cycle(model, panels, TickEnv{view, box, sound, clock, dispatcher, app}, settings, workers) {}

ServerNodeT& TickHarness::AddComputer(const std::string& name, bool viaAgent) {
    return model.AddComputer(name, "", viaAgent);
}

bool TickHarness::TickUntil(const std::function<bool()>& condition, std::chrono::milliseconds timeout) {
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    for (;;) {
        // The tick comes before both checks, so even a zero timeout gives one. Ten rounds move the
        // fake clock by ten seconds in little more than half a real second.
        clock.AdvanceSeconds(1);
        Tick();
        if (condition())
            return true;
        if (std::chrono::steady_clock::now() >= deadline)
            return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
}

}  // namespace vantry::test
