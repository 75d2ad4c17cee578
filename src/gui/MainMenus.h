#pragma once
// The commands of the main window and where they are offered: the menu bar (File, View, Help),
// the tool bar, the tray icon's menu and the context menus of the connection trees. Only the
// commands that exist are offered; the parts that bring more add their own items.
#include <QAction>

class QMainWindow;
class QMenu;
class QToolBar;

namespace vantry {

struct MainActions {
    // File
    QAction* ClearFormer = nullptr;
    QAction* CollapseFormer = nullptr;
    QAction* SaveFormer = nullptr;
    QAction* Exit = nullptr;
    // View
    QAction* Toolbar = nullptr;
    QAction* Statusbar = nullptr;
    QAction* Refresh = nullptr;
    // Help
    QAction* Help = nullptr;
    QAction* About = nullptr;
    // Tray menu
    QAction* TrayOpen = nullptr;
    QAction* TrayMinimize = nullptr;
    QAction* TrayExit = nullptr;
    // User menu of the trees
    QAction* DeleteUser = nullptr;
};

struct MainMenus {
    MainActions Actions;
    QMenu* File = nullptr;
    QMenu* View = nullptr;
    QMenu* Help = nullptr;
    QToolBar* ToolBar = nullptr;
    QMenu* Tray = nullptr;      // shown only by the tray icon
    QMenu* UserMenu = nullptr;  // a user node of either tree
    QMenu* FileMenu = nullptr;  // a file node; empty until opening files exists
};

// Creates every action, menu and the tool bar, owned by the window; connects nothing.
MainMenus BuildMainMenus(QMainWindow& window);

}  // namespace vantry
