#pragma once
// The main window: tool bar, menus, the pages with the main log, the two connection trees and the
// shares, the status bar, the tray icon and the refresh timer. It owns the connection model, the
// refresh cycle, the disconnection engine with its two dialogs, the monitored computers and the
// settings, and runs the program's life cycle: created (history loaded, its computers checked),
// first activation (to the tray, first tick, timer on), running, closing (confirmation unless the
// session ends, history written), destroyed (geometry, disconnection mode and list written).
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
#include "gui/FileTypeIcons.h"
#include "gui/MainLog.h"
#include "gui/MainMenus.h"
#include "gui/MainPages.h"
#include "gui/QtMainView.h"
#include "gui/QtShell.h"
#include "gui/TrayIcon.h"
#include "gui/TreeModel.h"
#include "netinfo/Computers.h"
#include "netinfo/RefreshCycle.h"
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

class INetSource;

class Dispatcher;
class IAdminShare;
class IClientAddressSource;
class IClock;
class IFileChooser;
class IHostNameResolver;
class IItemProperties;
class IMessageBox;
class ISound;
class ShareProbe;
class TIPThreadFactory;
class TKickForm;
class TKickListForm;
class TSharesPage;
class TUser;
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
    std::function<bool(const QUrl&)> OpenUrl{};  // the help page, network folders, files
    std::function<void()> Quit{};                // once the window has closed
    IAdminShare* Admin = nullptr;                // the connection check of a computer
    IPasswordPrompt* Prompt = nullptr;           // asks for a refused password again
    IItemProperties* Properties = nullptr;       // a local share's properties sheet
    // Where the addresses and host names of new clients come from; with neither, no address is
    // looked for and new users keep "Not known yet". Not owned.
    IClientAddressSource* ClientAddresses = nullptr;
    IHostNameResolver* HostNames = nullptr;
    // This computer is watched through its agent (Vantry cannot read Samba itself).
    bool LocalViaAgent = false;
    // The direct source of every computer not reached through its agent. Not owned.
    INetSource* LocalNetAdapter = nullptr;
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
    void AddServerClick();
    void KickModeClick();
    void KickListClick();
    void KickButtonClick();
    void AddToKickListClick();
    void RemoveFromKickListClick();
    void OpenComputerClick();
    void OpenFileClick();
    // A right press at pos (viewport coordinates) on a tree: selects, enables, and returns the
    // context menu to show there, or null for none.
    QMenu* TreeViewMouseDown(QTreeView& view, const QPoint& pos);

    // Hooks of the parts that come later.
    std::function<void()> TellMain;  // every activation: apply the settings to the window

    ConnectionModel& Model() { return *model_; }
    RefreshCycle& Cycle() { return *cycle_; }
    InfoPanels& Panels() { return *panels_; }
    LiveSettings& Settings() { return *live_; }
    SettingsStore& Store() { return *store_; }
    TKickEngine& Engine() { return *engine_; }
    TKickList& KickList() { return kickList_; }
    TKickForm& KickForm() { return *kickForm_; }
    TKickListForm& KickListForm() { return *kickListForm_; }
    TSharesPage& SharesPage() { return *sharesPage_; }
    ShareProbe& Probe() { return *probe_; }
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
    void BuildComputers();
    // A computer of the history back on line: its marks, its way of being asked, its check.
    void RestoreComputer(ServerNodeT& node);
    // This computer is asked directly or through its agent, as the program was started.
    void PrepareLocalComputer(ServerNodeT& node);
    void AddressFound(TUser& user);
    int ShareRowCount() const;
    // A handler may not run while a tick is under way or while a request waits for its reply
    // (the events that come meanwhile are let through): it is dropped then, as a tick is.
    bool Reentered() const;
    void RunHandler(const std::function<void()>& handler);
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
    std::unique_ptr<IAdminShare> ownAdmin_;
    IAdminShare& admin_;
    std::unique_ptr<IPasswordPrompt> ownPrompt_;
    IPasswordPrompt& prompt_;
    std::unique_ptr<IItemProperties> ownProperties_;
    IItemProperties& properties_;
    IClientAddressSource* clientAddresses_;
    IHostNameResolver* hostNames_;
    bool localViaAgent_;
    INetSource* localNetAdapter_;
    QtShell shell_;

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
    std::unique_ptr<TIPThreadFactory> addressWorkers_;
    std::unique_ptr<RefreshCycle> cycle_;
    TKickList kickList_;
    std::unique_ptr<TKickEngine> engine_;
    // After what they show and change: they go first.
    std::unique_ptr<TKickForm> kickForm_;
    std::unique_ptr<TKickListForm> kickListForm_;
    std::unique_ptr<ComputersEnv> computers_;
    TSharesPage* sharesPage_ = nullptr;  // on the "Shares" page, which owns it
    ShareProbe* probe_ = nullptr;        // owned by the window
    // After the model: they stop listening to its trees before the trees go.
    std::unique_ptr<TreeModel> currentModel_, formerModel_;

    QPoint rememberedPos_;
    bool activatedOnce_ = false;
    bool endingSession_ = false;
    bool closed_ = false;      // the history has been written; the window only goes now
    int agentEvents_ = 0;      // events let through while a request to an agent waits
    bool addressesOn_ = true;  // off once the window starts to go
};

}  // namespace vantry
