#pragma once
// What the refresh cycle and the model write to the main window, and what they ask of it.
#include <string>

#include "platform/Clock.h"

namespace vantry {

enum class Page { Main, NetUtilities, CurrentConnections, FormerConnections, Shares };

class IMainView {
  public:
    virtual ~IMainView() = default;
    virtual void SetCaption(const std::string& text) = 0;
    virtual void SetAppTitle(const std::string& text) = 0;
    virtual void SetTrayToolTip(const std::string& text) = 0;
    virtual void SetStatusPanel(int panel, const std::string& text) = 0;
    // The busy picture while somebody is connected, the idle one otherwise: tray, window, app.
    virtual void SetAppIcon(bool busy) = 0;
    virtual bool IsMinimized() const = 0;
    virtual Page ActivePage() const = 0;
    // Restore a minimised window, then raise the active window above all others once.
    virtual void PopUp() = 0;
    // The node image of a file path: 4 when its type has no icon of its own.
    virtual int FileTypeImage(const std::string& path) = 0;
    // The information panel labels changed.
    virtual void InfoPanelChanged() = 0;
    // Locale long time and short date of a time stamp.
    virtual std::string FormatTime(TimeStamp t) const = 0;
    virtual std::string FormatDate(TimeStamp t) const = 0;
};

// Stops the refresh timer and ends the program.
class IAppControl {
  public:
    virtual ~IAppControl() = default;
    virtual void StopRefreshTimer() = 0;
    // End the main loop; the history is not written.
    virtual void Terminate() = 0;
};

}  // namespace vantry
