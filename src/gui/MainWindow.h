#pragma once
// The main window: tool bar, menus, the pages with the main log and the two connection trees,
// the status bar, the tray icon and the refresh timer. It owns the connection model, the refresh
// cycle, the disconnection engine and the settings, and runs the program's life cycle: created
// (history loaded), first activation (to the tray, first tick, timer on), running, closing
// (confirmation unless the session ends, history written), destroyed (geometry written).
#include <QMainWindow>
#include <QPoint>
#include <QTimer>
#include <QUrl>
#include <array>
#include <functional>
#include <memory>
#include <string>

#include "core/InfoPanel.h"
#include "core/Model.h"
#include "core/RefreshCycle.h"
#include "gui/FileTypeIcons.h"
#include "gui/MainLog.h"
#include "gui/MainMenus.h"
#include "gui/MainPages.h"
#include "gui/QtMainView.h"
#include "gui/TrayIcon.h"
#include "gui/TreeModel.h"
#include "policy/Kick.h"
#include "policy/KickList.h"
#include "policy/LiveSettings.h"
#include "policy/SettingsStore.h"

class QLabel;
class QMenu;
class QPlainTextEdit;
class QTabWidget;
class QTreeView;

namespace vantry {

class Dispatcher;
class IClock;
class IFileChooser;
class IMessageBox;
class ISound;
struct ServerNodeT;

inline constexpr int kMainMinWidth = 465;
inline constexpr int kMainMinHeight = 390;
inline constexpr const char* kKickListFileName = "KickList.dat";
inline constexpr const char* kMainLogFileName = "MainDisplay.Log";
inline constexpr const char* kAddComputerHint =
    "If you are on a network and have directory shares you want to protect, you must add your computer to "
    "the computer database by clicking \"Add Computer\".";
inline constexpr const char* kCloseQuestion =
    "If you close Vantry, your computer will no longer be protected, are you sure you want to exit now?";

struct MainFormFacilities {
    ISound& Sound;
    IClock& Clock;
    Dispatcher& Dispatch;  // made on this thread; must outlive the window
    // Each of these may be left empty; the window then uses the desktop's own.
    IMessageBox* Box = nullptr;     // not owned
    IFileChooser* Files = nullptr;  // not owned
    std::unique_ptr<ITrayHost> TrayHost{};
    std::function<bool(const QUrl&)> OpenUrl{};  // the help page
    std::function<void()> Quit{};                // once the window has closed
    // A computer restored from the history, after it was put on line: its administrative
    // connection (the part that brings it sets this).
    std::function<void(ServerNodeT&)> ConnectAdminShare{};
};

class TMainForm final : public QMainWindow {
    Q_OBJECT
  public:
    // Runs FormCreate: settings opened, geometry applied, history loaded, "Main" shown.
    explicit TMainForm(MainFormFacilities facilities, QWidget* parent = nullptr);
    // Runs FormDestroy: the geometry and the disconnect list are written.
    ~TMainForm() override;

    // What the options window reads when it is created: every option, applied to the window.
    void LoadOptions();

    // The life cycle.
    void FormActivate();
    bool FormCloseQuery();
    void FormClose();
    // The session ends (the session manager's commit request, SIGTERM, SIGHUP): close without a
    // question, history written.
    void EndSession();
    void AppMinimize();
    void AppRestore();

    // Commands.
    void TrayOpenClick();
    void TrayIconDblClick() { TrayOpenClick(); }
    void MinimizeClick() { AppMinimize(); }
    void ExitMenuItemClick() { close(); }
    void HelpClick();
    void AboutClick();
    void RefreshClick();
    void ToolbarClick(bool on);
    void StatusbarClick(bool on);
    void PageControlChange();
    void DeleteuserfromconnectionlistClick();
    void ClearformerconnectionsClick();
    void CollapseformerconnectionsClick();
    void SaveformerconnectionsasClick();
    void MainSaveClick();
    void MainClearClick();
    // A right press at pos (viewport coordinates) on a tree: selects, enables, and returns the
    // context menu to show there, or null for none.
    QMenu* TreeViewMouseDown(QTreeView& view, const QPoint& pos);

    // Hooks of the parts that come later.
    std::function<void()> TellMain;      // every activation: apply the settings to the window
    std::function<int()> ShareRowCount;  // rows of the share list on the "Shares" page

    ConnectionModel& Model() { return *model_; }
    RefreshCycle& Cycle() { return *cycle_; }
    InfoPanels& Panels() { return *panels_; }
    LiveSettings& Settings() { return *live_; }
    SettingsStore& Store() { return *store_; }
    TKickEngine& Engine() { return *engine_; }
    TKickList& KickList() { return kickList_; }
    MainLog& Log() { return *log_; }
    QtMainView& View() { return *view_; }
    TTrayIcon& Tray() { return tray_; }
    const MainMenus& Menus() const { return menus_; }
    const MainActions& Actions() const { return menus_.Actions; }
    const MainPages& PageWidgets() const { return pages_; }
    QTabWidget& Pages() { return *pages_.Pages; }
    QTreeView& CurrentTree() { return *pages_.CurrentTree; }
    QTreeView& FormerTree() { return *pages_.FormerTree; }
    QPlainTextEdit& LogEdit() { return *pages_.Log; }
    QLabel& StatusPanel(int i) { return *statusPanels_[static_cast<std::size_t>(i)]; }
    const QTimer& RefreshTimer() const { return refreshTimer_; }
    const std::string& Folder() const { return programDir_; }
    bool EndingSession() const { return endingSession_; }

  protected:
    bool event(QEvent* event) override;
    void showEvent(QShowEvent* event) override;
    void changeEvent(QEvent* event) override;
    void closeEvent(QCloseEvent* event) override;

  private:
    void FormCreate();
    void FormDestroy();
    void BuildStatusBar();
    void ApplyGeometry();
    void Bind(QTreeView& view, TreeModel& model, NodeTree& tree, WhichTree which);
    void Connect();
    void ShowInfoPanels();
    void Guarded(void (TMainForm::*handler)());
    WhichTree ActiveTree() const;
    QTreeView& ViewOf(WhichTree which);
    NodeTree& TreeOf(WhichTree which);

    ISound& sound_;
    IClock& clock_;
    Dispatcher& dispatch_;
    std::unique_ptr<IMessageBox> ownBox_;
    IMessageBox& box_;
    std::unique_ptr<IFileChooser> ownFiles_;
    IFileChooser& files_;
    std::function<bool(const QUrl&)> openUrl_;
    std::function<void()> quit_;
    std::function<void(ServerNodeT&)> connectAdminShare_;

    std::string programDir_;
    FileTypeIcons icons_;
    TTrayIcon tray_;
    MainMenus menus_;
    MainPages pages_;
    std::array<QLabel*, QtMainView::kStatusPanels> statusPanels_{};
    QTimer refreshTimer_;
    std::unique_ptr<SettingsStore> store_;
    std::unique_ptr<LiveSettings> live_;
    std::unique_ptr<QtMainView> view_;
    std::unique_ptr<MainLog> log_;
    std::unique_ptr<ConnectionModel> model_;
    std::unique_ptr<InfoPanels> panels_;
    std::unique_ptr<RefreshCycle> cycle_;
    TKickList kickList_;
    std::unique_ptr<TKickEngine> engine_;
    // After the model: they stop listening to its trees before the trees go.
    std::unique_ptr<TreeModel> currentModel_, formerModel_;

    QPoint rememberedPos_;
    bool activatedOnce_ = false;
    bool endingSession_ = false;
    bool closed_ = false;  // the history has been written; the window only goes now
};

}  // namespace vantry
