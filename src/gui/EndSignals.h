#pragma once
// The end of the session at any moment: SIGTERM and SIGHUP (the session ends, the service manager
// stops us) are caught from the first line of main on and only noted; the event loop, or main
// between its start-up steps, then takes the end-of-session path. Open boxes are closed for it,
// so nothing waits for an answer nobody will give.
#include <functional>

class QObject;

namespace vantry {

// Installs the handlers for the whole process; the first thing main does. False when the signals
// could not be caught (they then end the program the default way).
bool CatchEndSignals();
// True once SIGTERM or SIGHUP has arrived.
bool EndSignalled();
// From now on a signal runs onEnd on context's thread, and one that came before runs it as soon
// as the events are processed (a box's own event loop included). Replaces the earlier handler.
void RouteEndSignals(QObject& context, std::function<void()> onEnd);
// Closes every modal box and dialog that is open, each as Escape would (a question answers No).
void CloseModalBoxes();

}  // namespace vantry
