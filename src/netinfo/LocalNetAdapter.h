#pragma once
// The direct source that computers not reached through their agent are queried with. One for
// the whole process, installed at start (tests install a fake).
#include "platform/NetSource.h"

namespace vantry {

void InstallLocalNetAdapter(INetSource* source);
INetSource& LocalNetAdapter();
bool IsNT();

}  // namespace vantry
