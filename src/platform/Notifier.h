#pragma once
// Desktop notifications: a short summary and a line of detail, shown by the desktop's
// notification service. Never blocks and never fails loudly: a desktop without the service just
// shows nothing. Main thread only.
#include <string>

namespace vantry {

class INotifier {
  public:
    virtual ~INotifier() = default;
    // Plain text (never markup); the implementation cuts what is too long.
    virtual void Notify(const std::string& summary, const std::string& body) = 0;
};

}  // namespace vantry
