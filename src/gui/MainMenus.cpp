/*
 * Makes the main window's actions first, then places those same objects in the menu bar, the tool
 * bar, the tray menu and the trees' context menus. An action offered in two places is one object,
 * so enabling, checking or triggering it counts in both. The window is the parent of the actions
 * and owns the menus directly or through its bars. No handler is connected here: TMainForm does
 * that afterwards with the returned pointers, so building the menus runs no command.
 */
#include "gui/MainMenus.h"

#include <QActionGroup>
#include <QMainWindow>
#include <QMenu>
#include <QMenuBar>
#include <QStyle>
#include <QToolBar>

namespace vantry {

namespace {

// The window becomes the parent and deletes the action with itself, so the pointers in MainActions
// must not be deleted or used after it. The object name is separate from the visible text and lets
// an action be found with findChild whatever its caption says.
QAction* Make(QMainWindow& window, const char* text, const char* name) {
    auto* action = new QAction(QString::fromLatin1(text), &window);
    action->setObjectName(QString::fromLatin1(name));
    return action;
}

// The theme's picture where there is one, else the style's own (always present).
QIcon ThemeIcon(const QMainWindow& window, const char* name, QStyle::StandardPixmap fallback) {
    // The style's picture only where the theme has none: made up front, it costs its pixmaps
    // even when never shown.
    const QString themed = QString::fromLatin1(name);
    return QIcon::hasThemeIcon(themed) ? QIcon::fromTheme(themed) : window.style()->standardIcon(fallback);
}

// Dresses an action that also sits on the tool bar. The hint is set outright because Qt otherwise
// derives the tool tip from the menu text: "&Save former connections as..." would show without its
// ampersand and dots, but not as the hint given here.
void Tool(QAction* action, const QMainWindow& window, const char* icon, QStyle::StandardPixmap fallback,
          const char* hint) {
    action->setIcon(ThemeIcon(window, icon, fallback));
    action->setToolTip(QString::fromLatin1(hint));
}

}  // namespace

// The actions have to exist before the menus are filled, since addAction takes the pointers as
// they are at that moment. The returned struct holds plain pointers, so a copy of it refers to the
// same objects.
MainMenus BuildMainMenus(QMainWindow& window) {
    MainMenus m;
    MainActions& a = m.Actions;

    // A hidden action cannot be chosen, not even by its shortcut: the Insert key belongs to the
    // tool bar's action, which the window carries too, so it works with the tool bar hidden.
    a.AddServerItem = Make(window, "&Add server", "AddServerItemAction");
    a.AddServerItem->setShortcut(QKeySequence(Qt::Key_Insert));
    // Must stay hidden while AddServer has the same key: with both visible, Insert would match two
    // actions, and Qt treats that as ambiguous and triggers neither.
    a.AddServerItem->setVisible(false);
    a.ClearFormer = Make(window, "&Clear former connections", "ClearFormerAction");
    Tool(a.ClearFormer, window, "edit-delete", QStyle::SP_DialogResetButton, "Clear Former Connections");
    a.CollapseFormer = Make(window, "C&ollapse former connections", "CollapseFormerAction");
    Tool(a.CollapseFormer, window, "format-indent-less", QStyle::SP_TitleBarShadeButton,
         "Collapse Former Connections");
    a.SaveFormer = Make(window, "&Save former connections as...", "SaveFormerAction");
    Tool(a.SaveFormer, window, "document-save-as", QStyle::SP_DialogSaveButton,
         "Save  Former Connections To File");
    a.ExportFormer = Make(window, "&Export former connections (CSV, JSON)...", "ExportFormerAction");
    a.Exit = Make(window, "E&xit", "ExitAction");
    a.Exit->setShortcut(QKeySequence(Qt::CTRL | Qt::Key_X));

    a.Toolbar = Make(window, "&Toolbar", "ToolbarAction");
    a.Toolbar->setCheckable(true);
    // Set while nothing listens to toggled yet, so this starting state calls no handler.
    // TMainForm::LoadOptions puts the stored choice in its place, for this item and for the status
    // bar's.
    a.Toolbar->setChecked(true);
    a.Statusbar = Make(window, "Status &Bar", "StatusbarAction");
    a.Statusbar->setCheckable(true);
    a.Statusbar->setChecked(true);
    a.Refresh = Make(window, "&Refresh", "RefreshAction");
    a.Options = Make(window, "&Options...", "OptionsAction");
    a.Password = Make(window, "&Password...", "PasswordAction");
    a.Refresh->setShortcut(QKeySequence(Qt::Key_F5));
    a.KickMode = Make(window, "&Disconnect...", "KickModeAction");
    a.KickList = Make(window, "Disconnect &List...", "KickListAction");
    Tool(a.KickList, window, "x-office-address-book", QStyle::SP_FileDialogDetailedView,
         "Show Disconnect List");

    a.Help = Make(window, "&Help", "HelpAction");
    Tool(a.Help, window, "help-browser", QStyle::SP_DialogHelpButton, "Help");
    a.About = Make(window, "&About Vantry...", "AboutAction");

    a.AddServer = Make(window, "Add Server", "AddServerAction");
    Tool(a.AddServer, window, "network-server", QStyle::SP_DriveNetIcon, "Add Server");
    a.AddServer->setShortcut(QKeySequence(Qt::Key_Insert));
    window.addAction(a.AddServer);
    a.KickUser = Make(window, "Disconnect Current User", "KickUserAction");
    Tool(a.KickUser, window, "process-stop", QStyle::SP_BrowserStop, "Disconnect Current User");
    a.AddToKickList = Make(window, "Add user to disconnect list", "AddToKickListAction");
    Tool(a.AddToKickList, window, "list-add", QStyle::SP_ArrowRight, "Add User To The Disconnect List");
    a.RemoveFromKickList = Make(window, "Remove user from disconnect list", "RemoveFromKickListAction");
    Tool(a.RemoveFromKickList, window, "list-remove", QStyle::SP_ArrowLeft,
         "Remove User From Disconnect List");

    a.TrayOpen = Make(window, "&Open Vantry", "TrayOpenAction");
    a.TrayMinimize = Make(window, "Mi&nimize", "TrayMinimizeAction");
    a.TrayExit = Make(window, "E&xit", "TrayExitAction");
    // Being exclusive, the group unchecks the former mode when another is checked. TMainForm's
    // mode listener relies on this: it only checks the item of the new mode and never unchecks
    // one.
    a.TrayModeGroup = new QActionGroup(&window);
    a.TrayModeGroup->setExclusive(true);
    // The position in these arrays is the mode's value: TMainForm casts the index to
    // DisconnectMode when an item is chosen, and the mode back to an index to check its item.
    // Index 1, for example, is "Disconnect via &List", named KickListModeAction, and sets the mode
    // with value 1. Reordering the texts alone would make an item set another mode than it says.
    // Both arrays need an entry for each element of TrayModes, whose size bounds the loop.
    const char* modeTexts[] = {"Disconnect &None", "Disconnect via &List", "Disconnect &All Incoming"};
    const char* modeNames[] = {"KickNobodyAction", "KickListModeAction", "KickAllAction"};
    for (std::size_t i = 0; i < a.TrayModes.size(); ++i) {
        a.TrayModes[i] = Make(window, modeTexts[i], modeNames[i]);
        a.TrayModes[i]->setCheckable(true);
        a.TrayModeGroup->addAction(a.TrayModes[i]);
    }

    a.OpenComputer = Make(window, "Open computer", "OpenComputerAction");
    // This action, DeleteUser, TraceRouteItem and WhoisItem start enabled;
    // TMainForm::TreeViewMouseDown sets their state anew for the node under the mouse before a
    // context menu opens.
    a.DisconnectUser = Make(window, "Disconnect user", "DisconnectUserAction");
    a.DeleteUser = Make(window, "Delete user from connection list", "DeleteUserAction");
    a.TraceRouteItem = Make(window, "TraceRoute", "TraceRouteMenuItem");
    a.WhoisItem = Make(window, "Whois", "WhoisMenuItem");
    a.OpenFile = Make(window, "&Open", "OpenFileAction");

    // The first call to menuBar creates the bar. The menus made by its addMenu belong to the bar,
    // while their actions stay the window's.
    QMenuBar* bar = window.menuBar();
    m.File = bar->addMenu(QStringLiteral("&File"));
    m.File->addAction(a.AddServerItem);
    m.File->addAction(a.ClearFormer);
    m.File->addAction(a.CollapseFormer);
    m.File->addAction(a.SaveFormer);
    m.File->addAction(a.ExportFormer);
    m.File->addSeparator();
    m.File->addAction(a.Exit);
    m.View = bar->addMenu(QStringLiteral("&View"));
    m.View->addAction(a.Toolbar);
    m.View->addAction(a.Statusbar);
    m.View->addSeparator();
    m.View->addAction(a.Refresh);
    m.View->addSeparator();
    m.View->addAction(a.KickMode);
    m.View->addAction(a.KickList);
    m.View->addSeparator();
    m.View->addAction(a.Options);
    m.View->addAction(a.Password);
    m.Help = bar->addMenu(QStringLiteral("&Help"));
    m.Help->addAction(a.Help);
    m.Help->addSeparator();
    m.Help->addAction(a.About);

    m.ToolBar = window.addToolBar(QStringLiteral("Toolbar"));
    m.ToolBar->setObjectName(QStringLiteral("ToolBar"));
    m.ToolBar->setMovable(false);
    // The View menu is the one switch for it.
    m.ToolBar->toggleViewAction()->setVisible(false);
    m.ToolBar->addAction(a.AddServer);
    m.ToolBar->addSeparator();
    m.ToolBar->addAction(a.KickUser);
    m.ToolBar->addAction(a.KickList);
    m.ToolBar->addAction(a.AddToKickList);
    m.ToolBar->addAction(a.RemoveFromKickList);
    m.ToolBar->addSeparator();
    m.ToolBar->addAction(a.ClearFormer);
    m.ToolBar->addAction(a.CollapseFormer);
    m.ToolBar->addAction(a.SaveFormer);
    m.ToolBar->addSeparator();
    // TMainForm appends a separator and the scan indicator once this function has returned, so
    // whatever is added here comes before them.
    m.ToolBar->addAction(a.Help);

    m.Tray = new QMenu(&window);
    m.Tray->setObjectName(QStringLiteral("TrayPopUp"));
    m.Tray->addAction(a.TrayOpen);
    // The default only marks the item in the menu, usually in bold. A double click on the tray
    // icon does not come through it; TMainForm handles that in the tray's OnDblClick.
    m.Tray->setDefaultAction(a.TrayOpen);
    m.Tray->addAction(a.TrayMinimize);
    m.Tray->addSeparator();
    m.TrayModes = m.Tray->addMenu(QStringLiteral("&Disconnect status"));
    m.TrayModes->setObjectName(QStringLiteral("Kickstatus"));
    // Follows the array, so the items stand in the order of the modes' values.
    for (QAction* mode : a.TrayModes)
        m.TrayModes->addAction(mode);
    m.Tray->addSeparator();
    m.Tray->addAction(a.TrayExit);

    // One user menu and one file menu serve both trees: TreeViewMouseDown picks between them by
    // the node pressed. They hang in no bar, so they appear only when popped up.
    m.UserMenu = new QMenu(&window);
    m.UserMenu->setObjectName(QStringLiteral("KickListPopup"));
    m.UserMenu->addAction(a.OpenComputer);
    m.UserMenu->addSeparator();
    // The same two objects as on the tool bar, so a change to their state here also shows there.
    m.UserMenu->addAction(a.AddToKickList);
    m.UserMenu->addAction(a.RemoveFromKickList);
    m.UserMenu->addAction(a.DisconnectUser);
    m.UserMenu->addSeparator();
    m.UserMenu->addAction(a.TraceRouteItem);
    m.UserMenu->addAction(a.WhoisItem);
    m.UserMenu->addSeparator();
    m.UserMenu->addAction(a.DeleteUser);
    m.FileMenu = new QMenu(&window);
    m.FileMenu->setObjectName(QStringLiteral("FilePopup"));
    m.FileMenu->addAction(a.OpenFile);
    return m;
}

}  // namespace vantry
