/*
 * Keeps one process-wide pointer to a source it does not own; IsNT answers true until one is
 * installed.
 */
#include "netinfo/LocalNetAdapter.h"

#include <cassert>

namespace vantry {

namespace {
INetSource* installed = nullptr;
}

void InstallLocalNetAdapter(INetSource* source) {
    installed = source;
}

INetSource& LocalNetAdapter() {
    assert(installed != nullptr && "no local network adapter installed");
    return *installed;
}

bool IsNT() {
    return installed == nullptr || installed->IsNT();
}

}  // namespace vantry
