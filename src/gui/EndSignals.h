#pragma once
// SIGTERM and SIGHUP (the session ends, the service manager stops us) reach the event loop as
// a call of the end-of-session handler instead of killing the program outright.
#include <functional>

class QObject;

namespace vantry {

// Installs the handlers once for the process; onEnd runs on context's thread. False when the
// signals could not be routed (they then end the program the default way).
bool RouteEndSignals(QObject& context, std::function<void()> onEnd);

}  // namespace vantry
