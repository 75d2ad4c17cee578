#pragma once
// The desktop's default action for a network folder or a file, through QDesktopServices: it
// hands the target to the desktop and returns at once, never waiting for the program it opens.
#include <QUrl>
#include <functional>
#include <string>

#include "netinfo/SharesView.h"

namespace vantry {

class QtShell final : public IShell {
  public:
    // open: how a URL reaches the desktop; empty means QDesktopServices::openUrl.
    explicit QtShell(std::function<bool(const QUrl&)> open = {});

    // shellerr::kPathNotFound for a URL that is not one; kNoAssociation when the desktop has
    // nothing to open it with.
    int OpenUrl(const std::string& url) override;
    // A path that does not exist is shellerr::kFileNotFound, without asking the desktop.
    int OpenPath(const std::string& path) override;

  private:
    int Open(const QUrl& url);

    std::function<bool(const QUrl&)> open_;
};

}  // namespace vantry
