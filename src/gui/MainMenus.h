#pragma once
// The commands of the main window and where they are offered: the menu bar (File, View, Help),
// the tool bar, the tray icon's menu and the context menus of the connection trees.
#include <QAction>
#include <array>

class QActionGroup;
class QMainWindow;
class QMenu;
class QToolBar;

namespace vantry {

struct MainActions {
    // File
    QAction* AddServerItem = nullptr;  // "&Add server": in the menu, never shown there
    QAction* ClearFormer = nullptr;
    QAction* CollapseFormer = nullptr;
    QAction* SaveFormer = nullptr;
    QAction* ExportFormer = nullptr;  // CSV or JSON, by the chosen file's suffix
    QAction* Exit = nullptr;
    // View
    QAction* Toolbar = nullptr;
    QAction* Statusbar = nullptr;
    QAction* Refresh = nullptr;
    QAction* KickMode = nullptr;  // "&Disconnect..."
    QAction* KickList = nullptr;  // "Disconnect &List...", also the tool button "Show Disconnect List"
    QAction* Options = nullptr;   // "&Options..."
    QAction* Password = nullptr;  // "&Password..."
    // Help
    QAction* Help = nullptr;
    QAction* About = nullptr;
    // Tool bar (and the window: the Insert key)
    QAction* AddServer = nullptr;
    QAction* KickUser = nullptr;  // "Disconnect Current User"
    // Tool bar and the user menu of the trees
    QAction* AddToKickList = nullptr;
    QAction* RemoveFromKickList = nullptr;
    // Tray menu
    QAction* TrayOpen = nullptr;
    QAction* TrayMinimize = nullptr;
    QAction* TrayExit = nullptr;
    // "&Disconnect status": one radio item per disconnection mode, in the order of the modes'
    // values (none, via the list, all).
    std::array<QAction*, 3> TrayModes{};
    QActionGroup* TrayModeGroup = nullptr;
    // User menu of the trees
    QAction* OpenComputer = nullptr;
    QAction* DisconnectUser = nullptr;
    QAction* DeleteUser = nullptr;
    QAction* TraceRouteItem = nullptr;  // TraceRouteMenuItem: does nothing
    QAction* WhoisItem = nullptr;       // WhoisMenuItem: the "Whois" window
    // File menu of the trees
    QAction* OpenFile = nullptr;
};

struct MainMenus {
    MainActions Actions;
    QMenu* File = nullptr;
    QMenu* View = nullptr;
    QMenu* Help = nullptr;
    QToolBar* ToolBar = nullptr;
    QMenu* Tray = nullptr;       // shown only by the tray icon
    QMenu* TrayModes = nullptr;  // its "&Disconnect status" submenu
    QMenu* UserMenu = nullptr;   // a user node of either tree
    QMenu* FileMenu = nullptr;   // a file node of either tree
};

// Creates every action, menu and the tool bar, owned by the window; connects nothing.
MainMenus BuildMainMenus(QMainWindow& window);

}  // namespace vantry
