#include "gui/MainMenus.h"

#include <QMainWindow>
#include <QMenu>
#include <QMenuBar>
#include <QStyle>
#include <QToolBar>

namespace vantry {

namespace {

QAction* Make(QMainWindow& window, const char* text, const char* name) {
    auto* action = new QAction(QString::fromLatin1(text), &window);
    action->setObjectName(QString::fromLatin1(name));
    return action;
}

// The theme's picture where there is one, else the style's own (always present).
QIcon ThemeIcon(const QMainWindow& window, const char* name, QStyle::StandardPixmap fallback) {
    return QIcon::fromTheme(QString::fromLatin1(name), window.style()->standardIcon(fallback));
}

}  // namespace

MainMenus BuildMainMenus(QMainWindow& window) {
    MainMenus m;
    MainActions& a = m.Actions;

    a.ClearFormer = Make(window, "&Clear former connections", "ClearFormerAction");
    a.ClearFormer->setIcon(ThemeIcon(window, "edit-delete", QStyle::SP_DialogResetButton));
    a.ClearFormer->setToolTip(QStringLiteral("Clear Former Connections"));
    a.CollapseFormer = Make(window, "C&ollapse former connections", "CollapseFormerAction");
    a.CollapseFormer->setIcon(ThemeIcon(window, "format-indent-less", QStyle::SP_TitleBarShadeButton));
    a.CollapseFormer->setToolTip(QStringLiteral("Collapse Former Connections"));
    a.SaveFormer = Make(window, "&Save former connections as...", "SaveFormerAction");
    a.SaveFormer->setIcon(ThemeIcon(window, "document-save-as", QStyle::SP_DialogSaveButton));
    a.SaveFormer->setToolTip(QStringLiteral("Save  Former Connections To File"));
    a.Exit = Make(window, "E&xit", "ExitAction");
    a.Exit->setShortcut(QKeySequence(Qt::CTRL | Qt::Key_X));

    a.Toolbar = Make(window, "&Toolbar", "ToolbarAction");
    a.Toolbar->setCheckable(true);
    a.Toolbar->setChecked(true);
    a.Statusbar = Make(window, "Status &Bar", "StatusbarAction");
    a.Statusbar->setCheckable(true);
    a.Statusbar->setChecked(true);
    a.Refresh = Make(window, "&Refresh", "RefreshAction");
    a.Refresh->setShortcut(QKeySequence(Qt::Key_F5));

    a.Help = Make(window, "&Help", "HelpAction");
    a.Help->setIcon(ThemeIcon(window, "help-browser", QStyle::SP_DialogHelpButton));
    a.Help->setToolTip(QStringLiteral("Help"));
    a.About = Make(window, "&About Vantry...", "AboutAction");

    a.TrayOpen = Make(window, "&Open Vantry", "TrayOpenAction");
    a.TrayMinimize = Make(window, "Mi&nimize", "TrayMinimizeAction");
    a.TrayExit = Make(window, "E&xit", "TrayExitAction");

    a.DeleteUser = Make(window, "Delete user from connection list", "DeleteUserAction");

    QMenuBar* bar = window.menuBar();
    m.File = bar->addMenu(QStringLiteral("&File"));
    m.File->addAction(a.ClearFormer);
    m.File->addAction(a.CollapseFormer);
    m.File->addAction(a.SaveFormer);
    m.File->addSeparator();
    m.File->addAction(a.Exit);
    m.View = bar->addMenu(QStringLiteral("&View"));
    m.View->addAction(a.Toolbar);
    m.View->addAction(a.Statusbar);
    m.View->addSeparator();
    m.View->addAction(a.Refresh);
    m.Help = bar->addMenu(QStringLiteral("&Help"));
    m.Help->addAction(a.Help);
    m.Help->addSeparator();
    m.Help->addAction(a.About);

    m.ToolBar = window.addToolBar(QStringLiteral("Toolbar"));
    m.ToolBar->setObjectName(QStringLiteral("ToolBar"));
    m.ToolBar->setMovable(false);
    // The View menu is the one switch for it.
    m.ToolBar->toggleViewAction()->setVisible(false);
    m.ToolBar->addAction(a.ClearFormer);
    m.ToolBar->addAction(a.CollapseFormer);
    m.ToolBar->addAction(a.SaveFormer);
    m.ToolBar->addSeparator();
    m.ToolBar->addAction(a.Help);

    m.Tray = new QMenu(&window);
    m.Tray->setObjectName(QStringLiteral("TrayPopUp"));
    m.Tray->addAction(a.TrayOpen);
    m.Tray->setDefaultAction(a.TrayOpen);
    m.Tray->addAction(a.TrayMinimize);
    m.Tray->addSeparator();
    m.Tray->addAction(a.TrayExit);

    m.UserMenu = new QMenu(&window);
    m.UserMenu->setObjectName(QStringLiteral("KickListPopup"));
    m.UserMenu->addAction(a.DeleteUser);
    m.FileMenu = new QMenu(&window);
    m.FileMenu->setObjectName(QStringLiteral("FilePopup"));
    return m;
}

}  // namespace vantry
