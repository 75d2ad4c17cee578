#include "support/TickHarness.h"

namespace vantry::test {

TickHarness::TickHarness(INetSource& source, AddressWorkerFactory* workers)
    : model(view, ServerContext{&source, {}, {}, {}}),
      cycle(model, panels, TickEnv{view, box, sound, clock, dispatcher, app}, settings, workers) {}

ServerNodeT& TickHarness::AddComputer(const std::string& name, bool viaAgent) {
    return model.AddComputer(name, "", viaAgent);
}

}  // namespace vantry::test
