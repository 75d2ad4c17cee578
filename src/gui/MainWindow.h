#pragma once
// The main window: tool bar, menus, the pages with the main log, the two connection trees and the
// shares, the status bar, the tray icon and the refresh timer, wired to the Monitor under it. It
// owns the widgets and the dialogs; the program's life (the history, the ticks, the settings the
// logic reads) is the monitor's. Created: its hooks attached, the monitor's creation run; first
// activation (to the tray, first tick, timer on); closing (confirmation unless the session ends,
// the monitor's end of run); destroyed (geometry and the list window's place, the monitor's finish).
#include <QMainWindow>
#include <QPoint>
#include <QSize>
#include <QTimer>
#include <QUrl>
#include <array>
#include <functional>
#include <memory>
#include <string>

#include "gui/FileTypeIcons.h"
#include "gui/FrmScan.h"
#include "gui/MainLog.h"
#include "gui/MainMenus.h"
#include "gui/MainPages.h"
#include "gui/OptionsForm.h"
#include "gui/QtMainView.h"
#include "gui/QtShell.h"
#include "gui/TrayIcon.h"
#include "gui/TreeModel.h"
#include "monitor/Monitor.h"

class QFont;
class QLabel;
class QLineEdit;
class QMenu;
class QWindow;
class QPlainTextEdit;
class QTabWidget;
class QTreeView;

namespace vantry {

class IFileChooser;
class IItemProperties;
class INotifier;
class ShareProbe;
class TKickForm;
class TKickListForm;
class TNetUtilitiesPage;
class TSharesPage;
class TUser;
struct ServerNodeT;

inline constexpr int kMainMinWidth = 465;
inline constexpr int kMainMinHeight = 390;
inline constexpr const char* kMainLogFileName = "MainDisplay.Log";

// A window's designed size (pixels for an 8-point system font at 96 dpi) for the font it really
// has: grown by the ratio of line heights, never shrunk.
QSize DefaultSizeFor(const QFont& font, QSize designed);

// What the window uses beside the monitor.
struct MainFormFacilities {
    // Each of these may be left empty; the window then uses the desktop's own.
    IMessageBox* Box = nullptr;     // not owned
    IFileChooser* Files = nullptr;  // not owned
    std::unique_ptr<ITrayHost> TrayHost{};
    std::function<bool(const QUrl&)> OpenUrl{};  // the help page, network folders, files
    std::function<void()> Quit{};                // once the window has closed
    IPasswordPrompt* Prompt = nullptr;           // asks for a refused password again
    IItemProperties* Properties = nullptr;       // a local share's properties sheet
    INotifier* Notifier = nullptr;               // desktop notifications; none: not shown
};

class TMainForm final : public QMainWindow {
    Q_OBJECT
  public:
    // Runs FormCreate: the widgets made and attached to the monitor, its creation run (settings,
    // history), geometry applied, "Main" shown. The monitor must outlive the window.
    explicit TMainForm(Monitor& monitor, MainFormFacilities facilities = {}, QWidget* parent = nullptr);
    // Runs FormDestroy: the geometry written, the monitor finished and detached.
    ~TMainForm() override;

    // What the options window reads when it is created: every option, applied to the window.
    void LoadOptions();

    // The life cycle.
    void FormActivate();
    // The keyboard focus moved to now (a window of this program, or null: another program's).
    // The main window becoming active from another window of this program, or from the tray,
    // is an activation (FormActivate); coming back from another program is none.
    void FocusMoved(QWindow* now);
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
    // The former connections as CSV or JSON, as the chosen file's suffix says (CSV otherwise).
    void ExportFormerClick();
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
    // View menu "&Options...": on the page last shown; afterwards the background scan follows
    // the dialog's switch.
    void OptionsClick();
    // The main page's "Options..." buttons and the others that open the dialog on a page.
    void OpenOptions(OptionsPage page);
    void Password1Click();
    // A right press at pos (viewport coordinates) on a tree: selects, enables, and returns the
    // context menu to show there, or null for none.
    QMenu* TreeViewMouseDown(QTreeView& view, const QPoint& pos);

    TKickForm& KickForm() { return *kickForm_; }
    TKickListForm& KickListForm() { return *kickListForm_; }
    TOptionsForm& OptionsForm() { return *optionsForm_; }
    TSharesPage& SharesPage() { return *sharesPage_; }
    TNetUtilitiesPage& NetUtilitiesPage() { return *netPage_; }
    // "Whois" of the trees' user menu: the selected user's whois answer in a window of its own.
    void WhoisMenuItemClick();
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
    QLineEdit& FormerFilter() { return *pages_.FormerFilter; }
    QPlainTextEdit& LogEdit() { return *pages_.Log; }
    QLabel& StatusPanel(int i) { return *statusPanels_[static_cast<std::size_t>(i)]; }
    const QTimer& RefreshTimer() const { return refreshTimer_; }
    // The background trojan scan's timer, the tool bar's "Trojan Scan" indicator and the
    // progress window of the scans.
    const QTimer& TrojanTimer() const { return trojanTimer_; }
    QLabel& ScanIndicator() const { return *scanIndicator_; }
    QtScanProgress& ScanProgress() { return scanProgress_; }

  protected:
    void showEvent(QShowEvent* event) override;
    void moveEvent(QMoveEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;
    void changeEvent(QEvent* event) override;
    void closeEvent(QCloseEvent* event) override;

  private:
    void FormCreate();
    void FormDestroy();
    void BuildStatusBar();
    void ApplyGeometry();
    void Bind(QTreeView& view, TreeProxy& proxy, NodeTree& tree, WhichTree which);
    void Connect();
    void ShowInfoPanels();
    void BuildComputers();
    // A new client's address: the panel and the open list window show it.
    void AddressFound();
    // The "Main" page's status lines.
    void SetIndicator(Indicator which, const std::string& text);
    // The window manager brought the window back by itself (no tray to hide it in): the same
    // password as from the tray.
    void RestoredFromOutside();
    int ShareRowCount() const;
    void SharesListed();
    // Commands go through the monitor, which decides whether they may run now.
    void Guarded(void (TMainForm::*handler)());
    void RunCommand(const std::function<void()>& command);
    // The normal window's frame offset, kept while it is normal: a maximised window's normal
    // place is known only without its frame.
    void NoteFrame();
    WhichTree ActiveTree() const;
    QTreeView& ViewOf(WhichTree which);
    NodeTree& TreeOf(WhichTree which);

    class Timer;
    class TrojanParts;

    Monitor& monitor_;
    ConnectionModel& model_;
    InfoPanels& panels_;
    // The caption of the window's boxes; the ticks change it through the view.
    std::string appTitle_ = "Vantry";
    std::unique_ptr<IMessageBox> ownBox_;
    IMessageBox& box_;
    std::unique_ptr<IFileChooser> ownFiles_;
    IFileChooser& files_;
    std::function<bool(const QUrl&)> openUrl_;
    std::function<void()> quit_;
    std::unique_ptr<IPasswordPrompt> ownPrompt_;
    IPasswordPrompt& prompt_;
    std::unique_ptr<IItemProperties> ownProperties_;
    IItemProperties& properties_;
    INotifier* notifier_;
    QtShell shell_;

    FileTypeIcons icons_;
    TTrayIcon tray_;
    MainMenus menus_;
    MainPages pages_;
    std::array<QLabel*, QtMainView::kStatusPanels> statusPanels_{};
    QTimer refreshTimer_;
    std::unique_ptr<Timer> timer_;
    QTimer trojanTimer_;
    QLabel* scanIndicator_ = nullptr;  // on the tool bar
    std::unique_ptr<TrojanParts> trojanParts_;
    QtScanProgress scanProgress_;
    std::unique_ptr<QtMainView> view_;
    std::unique_ptr<MainLog> log_;
    // After what they show and change: they go first.
    std::unique_ptr<TKickForm> kickForm_;
    std::unique_ptr<TKickListForm> kickListForm_;
    std::unique_ptr<TOptionsForm> optionsForm_;
    TSharesPage* sharesPage_ = nullptr;
    TNetUtilitiesPage* netPage_ =
        nullptr;  // on the "Net Utilities" page, which owns it  // on the "Shares" page, which owns it
    ShareProbe* probe_ = nullptr;  // owned by the window
    // They stop listening to the monitor's trees when the window goes.
    std::unique_ptr<TreeModel> currentModel_, formerModel_;
    // What the views show of them: sorted, the former ones filtered. They go before the models.
    std::unique_ptr<TreeProxy> currentProxy_, formerProxy_;

    QPoint rememberedPos_;
    bool askingPassword_ = false;
    QPoint frameOffset_;  // the client area's place within the frame, while normal
    enum class Focus { Outside, Main, Other };
    Focus focus_ = Focus::Outside;  // where the keyboard focus was last
    bool openedFromTray_ = false;   // AppRestore: the next focus on the window is an activation
    int commands_ = 0;              // commands under way (a box of theirs may be open)
    bool closing_ = false;          // inside closeEvent (its question may be open)
};

}  // namespace vantry
