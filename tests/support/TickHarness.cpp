#include "support/TickHarness.h"

#include "netinfo/LocalNetAdapter.h"

namespace vantry::test {

TickHarness::TickHarness(INetSource& source, AddressWorkerFactory* workers)
    : cycle(model, panels, TickEnv{view, box, sound, clock, dispatcher, app}, settings, workers) {
    InstallLocalNetAdapter(&source);
}

TickHarness::~TickHarness() {
    InstallLocalNetAdapter(nullptr);
}

ServerNodeT& TickHarness::AddComputer(const std::string& name, bool viaAgent) {
    return model.AddComputer(name, "", viaAgent);
}

}  // namespace vantry::test
