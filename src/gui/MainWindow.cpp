#include "gui/MainWindow.h"

#include <QApplication>
#include <QCloseEvent>
#include <QCoreApplication>
#include <QDesktopServices>
#include <QFileInfo>
#include <QFontMetricsF>
#include <QHeaderView>
#include <QLabel>
#include <QLayout>
#include <QLineEdit>
#include <QMenu>
#include <QPlainTextEdit>
#include <QPointer>
#include <QPushButton>
#include <QStatusBar>
#include <QStyle>
#include <QTabBar>
#include <QTabWidget>
#include <QToolBar>
#include <QTreeView>
#include <QVBoxLayout>
#include <QWindow>
#include <algorithm>
#include <cmath>

#include "core/Alerts.h"
#include "core/Server.h"
#include "guard/Whois.h"
#include "gui/AboutBox.h"
#include "gui/EndSignals.h"
#include "gui/FileChooser.h"
#include "gui/FormerCommands.h"
#include "gui/FormerExport.h"
#include "gui/FormerReport.h"
#include "gui/InfoPanelView.h"
#include "gui/ItemProperties.h"
#include "gui/KickForm.h"
#include "gui/KickListForm.h"
#include "gui/NetUtilitiesPage.h"
#include "gui/PasswordPrompt.h"
#include "gui/PwCheckForm.h"
#include "gui/PwForm.h"
#include "gui/QtMessageBox.h"
#include "gui/ServerAddForm.h"
#include "gui/ShareProbe.h"
#include "gui/SharesPage.h"
#include "gui/TreeMenu.h"
#include "gui/WhoisForm.h"
#include "netinfo/ServerAdd.h"
#include "netinfo/SharesView.h"
#include "platform/Dispatcher.h"
#include "platform/Paths.h"

namespace vantry {

namespace {

constexpr int kEndSessionRetryMs = 100;
// Shipped beside the program; a folder of its own so that pictures can join the page later.
constexpr const char* kHelpFolder = "help";
constexpr const char* kHelpPage = "index.html";

// The children of parent that the tree has expanded, expanded in the view too (a model made over
// a filled tree, a filter changed). Their own children follow from the view's expanded signal
// (Bind), so only what is open is walked: a collapsed user's shares and files cost nothing until
// it is opened.
void ExpandAsTree(QTreeView& view, const QAbstractItemModel& model, const QModelIndex& parent) {
    for (int row = 0; row < model.rowCount(parent); ++row) {
        const QModelIndex i = model.index(row, 0, parent);
        if (model.data(i, TreeModel::ExpandedRole).toBool())
            view.setExpanded(i, true);
    }
}

QString LocalComputerText() {
    return QString::fromStdString(LocalComputerName());
}

// The session bus is opened only when a properties sheet is first asked for: most runs never
// ask, and a desktop without a session bus must not be searched for one at every start.
class LazyItemProperties final : public IItemProperties {
  public:
    explicit LazyItemProperties(std::function<void(const std::string&)> failed)
        : failed_(std::move(failed)) {}
    void ShowItemProperties(const std::string& path) override {
        if (!bus_)
            bus_ = std::make_unique<DbusItemProperties>(QDBusConnection::sessionBus(), failed_);
        bus_->ShowItemProperties(path);
    }

  private:
    std::function<void(const std::string&)> failed_;
    std::unique_ptr<DbusItemProperties> bus_;
};

bool IsFileNode(const TreeNode* node) {
    return node != nullptr && dynamic_cast<const TFile*>(node->Data()) != nullptr;
}

}  // namespace

// The refresh timer as the monitor drives it.
class TMainForm::Timer final : public IRefreshTimer {
  public:
    explicit Timer(QTimer& timer) : timer_(timer) {}
    void Start(int ms) override {
        timer_.setInterval(ms);
        timer_.start();
    }
    void Stop() override { timer_.stop(); }
    void SetInterval(int ms) override { timer_.setInterval(ms); }
    bool Active() const override { return timer_.isActive(); }

  private:
    QTimer& timer_;
};

// The scan timer and the tool bar's indicator as the trojan scanner drives them.
class TMainForm::TrojanParts final : public IScanTimer, public IScanIndicator {
  public:
    TrojanParts(QTimer& timer, QLabel& indicator) : timer_(timer), indicator_(indicator) {
        SetScanIndicator(IndicatorColour::Initial);
    }
    void Start(int ms) override {
        timer_.setInterval(ms);
        timer_.start();
    }
    void Stop() override { timer_.stop(); }
    bool Running() const override { return timer_.isActive(); }
    int IntervalMs() const override { return timer_.interval(); }
    // Yellow text; the panel blinks green and black.
    void SetScanIndicator(IndicatorColour colour) override {
        indicator_.setStyleSheet(colour == IndicatorColour::Green
                                     ? QStringLiteral("QLabel { color: yellow; background-color: green; }")
                                     : QStringLiteral("QLabel { color: yellow; background-color: black; }"));
        indicator_.setProperty("colour", colour == IndicatorColour::Green   ? QStringLiteral("green")
                                         : colour == IndicatorColour::Black ? QStringLiteral("black")
                                                                            : QStringLiteral("initial"));
    }

  private:
    QTimer& timer_;
    QLabel& indicator_;
};

TMainForm::TMainForm(Monitor& monitor, MainFormFacilities f, QWidget* parent)
    : QMainWindow(parent),
      monitor_(monitor),
      model_(monitor.Model()),
      panels_(monitor.Panels()),
      ownBox_(f.Box ? nullptr : std::make_unique<QtMessageBox>(this, &appTitle_)),
      box_(f.Box ? *f.Box : *ownBox_),
      ownFiles_(f.Files ? nullptr : std::make_unique<QtFileChooser>(this)),
      files_(f.Files ? *f.Files : *ownFiles_),
      openUrl_(f.OpenUrl ? std::move(f.OpenUrl)
                         : [](const QUrl& url) { return QDesktopServices::openUrl(url); }),
      quit_(f.Quit ? std::move(f.Quit) : [] { QCoreApplication::quit(); }),
      ownPrompt_(f.Prompt ? nullptr : std::make_unique<QtPasswordPrompt>(this)),
      prompt_(f.Prompt ? *f.Prompt : *ownPrompt_),
      ownProperties_(f.Properties ? nullptr
                                  : std::make_unique<LazyItemProperties>(
                                        [self = QPointer<TMainForm>(this)](const std::string& why) {
                                            // The answer comes later (the window may be gone by
                                            // then): a box, unless a command runs.
                                            if (self)
                                                self->RunCommand([self, why] {
                                                    if (self)
                                                        self->box_.Show(BoxKind::Information, why);
                                                });
                                        })),
      properties_(f.Properties ? *f.Properties : *ownProperties_),
      notifier_(f.Notifier),
      shell_(openUrl_),
      tray_(std::move(f.TrayHost)),
      timer_(std::make_unique<Timer>(refreshTimer_)) {
    setObjectName(QStringLiteral("MainForm"));
    setWindowTitle(QStringLiteral("Vantry"));
    setMinimumSize(kMainMinWidth, kMainMinHeight);
    // The View menu alone shows and hides the bars.
    setContextMenuPolicy(Qt::NoContextMenu);

    menus_ = BuildMainMenus(*this);
    menus_.ToolBar->addSeparator();
    scanIndicator_ = new QLabel(QStringLiteral(" Trojan Scan "), menus_.ToolBar);
    scanIndicator_->setObjectName(QStringLiteral("TrojanScanIndicator"));
    scanIndicator_->setToolTip(QStringLiteral("Trojan Scanner Indicator"));
    menus_.ToolBar->addWidget(scanIndicator_)->setToolTip(scanIndicator_->toolTip());
    trojanParts_ = std::make_unique<TrojanParts>(trojanTimer_, *scanIndicator_);
    pages_ = BuildMainPages(*this);
    setCentralWidget(pages_.Pages);
    BuildStatusBar();

    tray_.PopupMenu = menus_.Tray;
    tray_.OnDblClick = [this] { TrayIconDblClick(); };

    view_ = std::make_unique<QtMainView>(QtMainView::Parts{
        *this, *pages_.Pages, statusPanels_, refreshTimer_, tray_, icons_, *menus_.Actions.TrayMinimize,
        appTitle_, [this] { AppRestore(); }, [this] { ShowInfoPanels(); }});
    view_->AddPage(pages_.Main, Page::Main);
    view_->AddPage(pages_.NetUtilities, Page::NetUtilities);
    view_->AddPage(pages_.Current, Page::CurrentConnections);
    view_->AddPage(pages_.Former, Page::FormerConnections);
    view_->AddPage(pages_.Shares, Page::Shares);
    log_ = std::make_unique<MainLog>(*pages_.Log, monitor_.Clock(),
                                     [this](TimeStamp t) { return view_->FormatTime(t); });

    FormCreate();
    Connect();
}

TMainForm::~TMainForm() {
    FormDestroy();
    monitor_.DetachWindow();
    monitor_.Dispatch().SetWakeHook(nullptr);
    refreshTimer_.stop();
    trojanTimer_.stop();
    scanProgress_.Close();
    probe_->Stop();
    // Child widgets outlive these members: the ones that use them go now.
    delete sharesPage_;
    sharesPage_ = nullptr;
    delete netPage_;
    netPage_ = nullptr;
    optionsForm_.reset();
    kickListForm_.reset();
    kickForm_.reset();
    pages_.CurrentTree->setModel(nullptr);
    pages_.FormerTree->setModel(nullptr);
    currentProxy_.reset();
    formerProxy_.reset();
    currentModel_.reset();
    formerModel_.reset();
}

void TMainForm::BuildStatusBar() {
    const char* designTexts[QtMainView::kStatusPanels] = {
        "Disconnect Condition:", "Number of current users:", ""};
    for (int i = 0; i < QtMainView::kStatusPanels; ++i) {
        auto* label = new QLabel(QString::fromLatin1(designTexts[i]), statusBar());
        label->setObjectName(QStringLiteral("statusPanel%1").arg(i));
        // The last panel stretches over the room left; the others are as wide as their texts.
        statusBar()->addWidget(label, i + 1 == QtMainView::kStatusPanels ? 1 : 0);
        statusPanels_[static_cast<std::size_t>(i)] = label;
    }
}

void TMainForm::FormCreate() {
    // The mode dialog and the tray follow the engine's mode from the start.
    kickForm_ = std::make_unique<TKickForm>(monitor_.Engine(), this);
    monitor_.Engine().AddModeListener([self = QPointer<TMainForm>(this)](DisconnectMode mode) {
        if (self)
            self->menus_.Actions.TrayModes[static_cast<std::size_t>(mode)]->setChecked(true);
    });

    const auto columns = [this](bool former) {
        TreeColumns c;
        c.Former = former;
        c.Now = [this] { return monitor_.Clock().Now(); };
        c.DateTime = [this](double t) { return QString::fromStdString(view_->FormatDateTime(t)); };
        return c;
    };
    BuildComputers();

    WindowHooks hooks;
    hooks.View = view_.get();
    hooks.App = view_.get();
    hooks.Box = &box_;
    hooks.Prompt = &prompt_;
    hooks.Log = log_.get();
    hooks.Notifier = notifier_;
    hooks.Timer = timer_.get();
    hooks.ProcessPendingEvents = [] { QCoreApplication::processEvents(); };
    hooks.RestoreWindow = [this] {
        if (isMinimized())
            setWindowState(windowState() & ~Qt::WindowMinimized);
    };
    hooks.AddressFound = [this](TUser&) { AddressFound(); };
    hooks.ServerList = sharesPage_->Hooks();
    hooks.ScanProgress = &scanProgress_;
    hooks.TrojanTimer = trojanParts_.get();
    hooks.ScanIndicator = trojanParts_.get();
    hooks.BringToFront = [this] {
        if (isVisible() && !isMinimized()) {
            raise();
            activateWindow();
        }
    };
    hooks.ShowTrojansPage = [this] {
        if (optionsForm_)
            optionsForm_->Pages().setCurrentIndex(static_cast<int>(OptionsPage::Trojans));
    };
    hooks.TrojansPageChanged = [this] {
        if (!optionsForm_)
            return;
        optionsForm_->SetTrojanStatus(monitor_.TrojansPage().Status());
        optionsForm_->ShowTrojanLog(monitor_.TrojansPage().Log());
    };
    hooks.SetIndicator = [this](Indicator which, const std::string& text) { SetIndicator(which, text); };
    hooks.LogLines = [this] {
        std::vector<std::string> lines;
        for (const QString& line : log_->Lines())
            lines.push_back(line.toStdString());
        return lines;
    };
    hooks.ClearWhoisQuery = [this] {
        if (netPage_ != nullptr)
            netPage_->ClearWhoisQuery();
    };
    monitor_.AttachWindow(std::move(hooks));
    monitor_.Create();
    // Made over the loaded history: one mirror of the filled trees, not a model and a sorting
    // proxy told of each of its thousands of nodes one at a time.
    currentModel_ = std::make_unique<TreeModel>(model_.TreeViewCurrent, icons_, columns(false));
    formerModel_ = std::make_unique<TreeModel>(model_.TreeViewFormer, icons_, columns(true));
    for (TreeModel* m : {currentModel_.get(), formerModel_.get()})
        m->SetLocalComputerText(LocalComputerText());
    currentProxy_ = std::make_unique<TreeProxy>(*currentModel_);
    formerProxy_ = std::make_unique<TreeProxy>(*formerModel_);
    optionsForm_ = std::make_unique<TOptionsForm>(
        OptionsFormParts{monitor_.Settings(), monitor_.Options(), monitor_.Programs(), monitor_.IPFilter(),
                         box_, files_},
        this);
    optionsForm_->SetWhoisServers(WhoisServerList());
    netPage_ = new TNetUtilitiesPage(
        NetUtilitiesParts{monitor_.Tools(), [this] { return monitor_.Settings().Options().WhoisServer; },
                          files_, box_, monitor_.Folder(),
                          [this] { monitor_.RunCommand([this] { OpenOptions(OptionsPage::Preferences); }); }},
        pages_.NetUtilities);
    netPage_->setObjectName(QStringLiteral("NetUtilities"));
    auto* netLayout = new QVBoxLayout(pages_.NetUtilities);
    netLayout->setContentsMargins(0, 0, 0, 0);
    netLayout->addWidget(netPage_);
    optionsForm_->BindNetLogs(monitor_.Tools().Logs);
    optionsForm_->PlayAlertSound = [this] {
        const TickSettings& t = monitor_.Settings().Tick();
        PlayAlertSound(monitor_.Sound(), t.StandardSound, t.SoundFile);
    };
    // The "Trojans" page shows what the monitor's page object holds.
    optionsForm_->ScanNowClick = [this] { monitor_.ScanForTrojansNow(); };
    optionsForm_->TrojanLogClear = [this] {
        if (!monitor_.TrojansPage().ClearClick())
            box_.Show(BoxKind::Error, "The trojan scan log could not be written.");
    };
    optionsForm_->TrojanSignatureNames = [this] {
        monitor_.TrojansPage().RefillSignatures();
        return monitor_.TrojansPage().SignatureNames();
    };
    optionsForm_->TrojanSignature = [this](int index) {
        TTrojansPage& page = monitor_.TrojansPage();
        page.SelectSignature(index);
        return TOptionsForm::SignatureDetails{page.TrojanName(), page.SignatureText(), page.ThresholdText()};
    };

    ApplyGeometry();
    kickListForm_ = std::make_unique<TKickListForm>(monitor_.KickList(), box_, monitor_.Settings(), this);
    kickListForm_->OpenComputer = [this](const std::string& name) { OpenComputer(shell_, box_, name); };

    Bind(*pages_.CurrentTree, *currentProxy_, model_.TreeViewCurrent, WhichTree::Current);
    Bind(*pages_.FormerTree, *formerProxy_, model_.TreeViewFormer, WhichTree::Former);
    connect(pages_.FormerFilter, &QLineEdit::textChanged, this, [this](const QString& text) {
        formerProxy_->SetFilterText(text);
        // What the filter lets through shows as the tree has it expanded.
        ExpandAsTree(*pages_.FormerTree, *formerProxy_, {});
    });
    sharesPage_->Enter();
    pages_.Pages->setCurrentWidget(pages_.Main);
}

void TMainForm::BuildComputers() {
    sharesPage_ = new TSharesPage(monitor_.Computers(), icons_, properties_, pages_.Shares);
    sharesPage_->setObjectName(QStringLiteral("SharesView"));
    pages_.Shares->layout()->addWidget(sharesPage_);
    sharesPage_->SetLocalComputerText(LocalComputerText());
    // Until the first activation the page cannot have been seen, and that activation empties
    // its share list: the listings the history's computers would make meanwhile would only cost
    // a snapshot of their own (a stale one by then, the start-up scan lasting seconds).
    sharesPage_->HoldShareListing(true);
    sharesPage_->RunGuarded = [this](const std::function<void()>& handler) { RunCommand(handler); };
    sharesPage_->SharesListed = [this] { SharesListed(); };

    probe_ = new ShareProbe(
        [this] {
            return monitor_.LookAtLocalShares() ? ShareProbe::Outcome::Listed : ShareProbe::Outcome::Failed;
        },
        [this] { return monitor_.CommandsWait(); }, this);
}

QSize DefaultSizeFor(const QFont& font, QSize designed) {
    // The designed sizes were laid out for an 8-point system font at 96 dpi, 13 pixels a line.
    constexpr double kDesignLineHeight = 13.0;
    const double factor = std::max(1.0, QFontMetricsF(font).height() / kDesignLineHeight);
    return {static_cast<int>(std::lround(designed.width() * factor)),
            static_cast<int>(std::lround(designed.height() * factor))};
}

void TMainForm::ApplyGeometry() {
    const WindowPlace& place = monitor_.Settings().MainWindow;
    // Never narrower than the row of page tabs, so that every page can be reached.
    const int tabRow = pages_.Pages->tabBar()->sizeHint().width() +
                       2 * pages_.Pages->style()->pixelMetric(QStyle::PM_DefaultFrameWidth) + 24;
    setMinimumWidth(std::max(kMainMinWidth, tabRow));
    QSize size(place.Width, place.Height);
    // A place never stored: the designed size, grown with the real font.
    if (place.Width == kMainWindowDefault.Width && place.Height == kMainWindowDefault.Height)
        size = DefaultSizeFor(font(), size);
    resize(std::max(size.width(), minimumWidth()), std::max(size.height(), kMainMinHeight));
    move(place.Left, place.Top);
    rememberedPos_ = QPoint(place.Left, place.Top);
}

void TMainForm::NoteFrame() {
    if (windowState() == Qt::WindowNoState && isVisible())
        frameOffset_ = geometry().topLeft() - pos();
}

void TMainForm::moveEvent(QMoveEvent* event) {
    QMainWindow::moveEvent(event);
    NoteFrame();
}

void TMainForm::resizeEvent(QResizeEvent* event) {
    QMainWindow::resizeEvent(event);
    NoteFrame();
}

void TMainForm::FormDestroy() {
    // The other windows write their keys first; the main window's place comes last.
    kickListForm_->SavePlace();
    monitor_.Finish();
    // The place the window takes when it is normal. A maximised (or full-screen) window knows it
    // only as the client area: the frame's offset as it was while normal goes back on, or every
    // start would move the window by the frame.
    QRect normal(pos(), size());
    if (isMaximized() || isFullScreen()) {
        QPoint offset = frameOffset_;
        if (offset.isNull() && windowHandle() != nullptr)
            offset = QPoint(windowHandle()->frameMargins().left(), windowHandle()->frameMargins().top());
        normal = QRect(normalGeometry().topLeft() - offset, normalGeometry().size());
    }
    monitor_.SaveMainWindowPlace(WindowPlace{normal.top(), normal.left(), normal.height(), normal.width()});
}

void TMainForm::LoadOptions() {
    monitor_.LoadOptions();
    const OptionValues& o = monitor_.Settings().Options();
    menus_.Actions.Toolbar->setChecked(o.Toolbar);
    menus_.ToolBar->setVisible(o.Toolbar);
    menus_.Actions.Statusbar->setChecked(o.Statusbar);
    statusBar()->setVisible(o.Statusbar);
}

void TMainForm::Bind(QTreeView& view, TreeProxy& proxy, NodeTree& tree, WhichTree which) {
    TreeModel& source = proxy.Source();
    view.setModel(&proxy);
    // A node opened in the view (by the tree, by the user, by the filter's re-expansion) opens
    // what the tree has expanded below it.
    connect(&view, &QTreeView::expanded, &view,
            [&view, &proxy](const QModelIndex& i) { ExpandAsTree(view, proxy, i); });
    ExpandAsTree(view, proxy, {});
    // Columns beside the name, sortable by a click on their heading; the tree's own order until
    // then (and again after a third click).
    view.header()->setSortIndicatorClearable(true);
    view.header()->setSortIndicator(-1, Qt::AscendingOrder);
    view.setSortingEnabled(true);
    view.header()->setStretchLastSection(false);
    view.header()->setSectionResizeMode(QHeaderView::Interactive);
    // Every column as wide as what it shows, as rows come and open.
    const auto fit = [&view] {
        for (int c = 0; c < TreeModel::kColumns; ++c)
            view.resizeColumnToContents(c);
    };
    connect(&proxy, &QAbstractItemModel::rowsInserted, &view, fit);
    connect(&proxy, &QAbstractItemModel::layoutChanged, &view, fit);
    connect(&view, &QTreeView::expanded, &view, fit);
    fit();
    // The tree is the truth; the view follows it and reports what the user does.
    connect(&source, &TreeModel::ExpandedChanged, &view,
            [&view, &proxy](const QModelIndex& i, bool expanded) {
                view.setExpanded(proxy.mapFromSource(i), expanded);
            });
    connect(&source, &TreeModel::SelectedChanged, &view, [&view, &proxy](const QModelIndex& i) {
        view.selectionModel()->setCurrentIndex(
            proxy.mapFromSource(i), QItemSelectionModel::ClearAndSelect | QItemSelectionModel::Rows);
    });
    // The view's indexes are the proxy's; the node is the source's.
    const auto nodeAt = [&proxy, &source](const QModelIndex& i) {
        return source.NodeAt(proxy.mapToSource(i));
    };
    auto expand = [nodeAt, &tree](const QModelIndex& i, bool expanded) {
        if (TreeNode* node = nodeAt(i))
            tree.SetExpanded(*node, expanded);
    };
    connect(&view, &QTreeView::expanded, &proxy, [expand](const QModelIndex& i) { expand(i, true); });
    if (which == WhichTree::Current) {
        // The open connections always show whole: nothing in this tree collapses.
        view.setItemsExpandable(false);
        view.setExpandsOnDoubleClick(false);
        connect(&view, &QTreeView::collapsed, &view, [&view](const QModelIndex& i) { view.expand(i); });
    } else {
        connect(&view, &QTreeView::collapsed, &proxy, [expand](const QModelIndex& i) { expand(i, false); });
    }
    connect(view.selectionModel(), &QItemSelectionModel::currentChanged, &proxy,
            [this, &source, nodeAt, &tree, which](const QModelIndex& current) {
                // While rows go, the view moves its current row by itself; the tree decides that.
                if (source.RemovingRows())
                    return;
                TreeNode* node = nodeAt(current);
                tree.Select(node);
                // A new current item shows its information panel.
                if (node != nullptr)
                    panels_.ShowInfo(which);
            });
    connect(&view, &QTreeView::doubleClicked, this, [this, nodeAt, &tree](const QModelIndex& i) {
        TreeNode* node = nodeAt(i);
        if (!IsFileNode(node))
            return;
        tree.Select(node);
        Guarded(&TMainForm::OpenFileClick);
    });
    view.setContextMenuPolicy(Qt::CustomContextMenu);
    connect(&view, &QTreeView::customContextMenuRequested, this, [this, &view](const QPoint& pos) {
        if (QMenu* menu = TreeViewMouseDown(view, pos))
            menu->popup(view.viewport()->mapToGlobal(pos));
    });
}

void TMainForm::Connect() {
    const MainActions& a = menus_.Actions;
    connect(a.ClearFormer, &QAction::triggered, this,
            [this] { Guarded(&TMainForm::ClearformerconnectionsClick); });
    connect(a.CollapseFormer, &QAction::triggered, this,
            [this] { Guarded(&TMainForm::CollapseformerconnectionsClick); });
    connect(a.SaveFormer, &QAction::triggered, this,
            [this] { Guarded(&TMainForm::SaveformerconnectionsasClick); });
    connect(a.ExportFormer, &QAction::triggered, this, [this] { Guarded(&TMainForm::ExportFormerClick); });
    connect(a.Exit, &QAction::triggered, this, [this] { ExitMenuItemClick(); });
    connect(a.Toolbar, &QAction::toggled, this, [this](bool on) { ToolbarClick(on); });
    connect(a.Statusbar, &QAction::toggled, this, [this](bool on) { StatusbarClick(on); });
    connect(a.Refresh, &QAction::triggered, this, [this] { Guarded(&TMainForm::RefreshClick); });
    connect(a.Help, &QAction::triggered, this, [this] { HelpClick(); });
    connect(a.About, &QAction::triggered, this, [this] { AboutClick(); });
    connect(a.TrayOpen, &QAction::triggered, this, [this] { TrayOpenClick(); });
    connect(a.TrayMinimize, &QAction::triggered, this, [this] { MinimizeClick(); });
    connect(a.TrayExit, &QAction::triggered, this, [this] { close(); });
    connect(a.DeleteUser, &QAction::triggered, this,
            [this] { Guarded(&TMainForm::DeleteuserfromconnectionlistClick); });
    for (QAction* add : {a.AddServerItem, a.AddServer})
        connect(add, &QAction::triggered, this, [this] { Guarded(&TMainForm::AddServerClick); });
    connect(pages_.AddComputer, &QPushButton::clicked, this, [this] { Guarded(&TMainForm::AddServerClick); });
    connect(a.KickMode, &QAction::triggered, this, [this] { Guarded(&TMainForm::KickModeClick); });
    connect(a.KickList, &QAction::triggered, this, [this] { Guarded(&TMainForm::KickListClick); });
    connect(kickForm_.get(), &TKickForm::ViewListRequested, this,
            [this] { Guarded(&TMainForm::KickListClick); });
    for (QAction* kick : {a.KickUser, a.DisconnectUser})
        connect(kick, &QAction::triggered, this, [this] { Guarded(&TMainForm::KickButtonClick); });
    connect(a.AddToKickList, &QAction::triggered, this, [this] { Guarded(&TMainForm::AddToKickListClick); });
    connect(a.RemoveFromKickList, &QAction::triggered, this,
            [this] { Guarded(&TMainForm::RemoveFromKickListClick); });
    connect(a.OpenComputer, &QAction::triggered, this, [this] { Guarded(&TMainForm::OpenComputerClick); });
    connect(a.WhoisItem, &QAction::triggered, this, [this] { Guarded(&TMainForm::WhoisMenuItemClick); });
    connect(a.OpenFile, &QAction::triggered, this, [this] { Guarded(&TMainForm::OpenFileClick); });
    connect(a.Options, &QAction::triggered, this, [this] { Guarded(&TMainForm::OptionsClick); });
    connect(a.Password, &QAction::triggered, this, [this] { Guarded(&TMainForm::Password1Click); });
    const auto opener = [this](QPushButton* button, OptionsPage page) {
        connect(button, &QPushButton::clicked, this,
                [this, page] { monitor_.RunCommand([this, page] { OpenOptions(page); }); });
    };
    opener(pages_.TrojanOptions, OptionsPage::Trojans);
    opener(pages_.NetStatusOptions, OptionsPage::NetStatus);
    opener(pages_.AutoTraceOptions, OptionsPage::Preferences);
    for (std::size_t i = 0; i < a.TrayModes.size(); ++i) {
        // Only the user's choice: the engine's own changes check the items through its listener.
        connect(a.TrayModes[i], &QAction::triggered, this,
                [this, i] { monitor_.Engine().SetDisconnectMode(static_cast<DisconnectMode>(i)); });
    }
    connect(pages_.LogSave, &QPushButton::clicked, this, [this] { MainSaveClick(); });
    connect(pages_.LogClear, &QPushButton::clicked, this, [this] { MainClearClick(); });
    connect(pages_.Pages, &QTabWidget::currentChanged, this,
            [this] { Guarded(&TMainForm::PageControlChange); });

    connect(&refreshTimer_, &QTimer::timeout, this, [this] {
        monitor_.TimerTick();
        // The idle and exit times and the states moved on.
        if (currentModel_)
            currentModel_->RefreshColumns();
        if (formerModel_)
            formerModel_->RefreshColumns();
    });
    connect(&trojanTimer_, &QTimer::timeout, this, [this] { monitor_.TrojanTimerTick(); });
    connect(qApp, &QGuiApplication::focusWindowChanged, this, [this](QWindow* now) { FocusMoved(now); });
    // Workers' results run here, on the window's thread; the call is dropped once the window is gone.
    monitor_.Dispatch().SetWakeHook([this] {
        QMetaObject::invokeMethod(
            this, [this] { monitor_.Dispatch().Drain(); }, Qt::QueuedConnection);
    });
}

void TMainForm::Guarded(void (TMainForm::*handler)()) {
    RunCommand([this, handler] { (this->*handler)(); });
}

void TMainForm::RunCommand(const std::function<void()>& command) {
    ++commands_;
    monitor_.RunCommand(command);
    --commands_;
}

// ---------------------------------------------------------------------------------------------
// Life cycle

void TMainForm::FocusMoved(QWindow* now) {
    const Focus before = focus_;
    focus_ = now == nullptr ? Focus::Outside : (now == windowHandle() ? Focus::Main : Focus::Other);
    if (focus_ != Focus::Main || before == Focus::Main)
        return;
    const bool fromTray = std::exchange(openedFromTray_, false);
    if (before == Focus::Outside && !fromTray)
        return;
    // Queued: the activation may run a tick, which may show a box.
    QMetaObject::invokeMethod(
        this,
        [this] {
            // Hidden in the tray or minimised by now: that was no activation for the user.
            if (!monitor_.Ended() && isVisible() && !isMinimized())
                FormActivate();
        },
        Qt::QueuedConnection);
}

void TMainForm::showEvent(QShowEvent* event) {
    QMainWindow::showEvent(event);
    NoteFrame();
    if (monitor_.Activated())
        return;
    // Not every window manager activates a new window: the first show counts as the first
    // activation, whichever comes first. Queued, so the window is on the screen before a box.
    QMetaObject::invokeMethod(
        this,
        [this] {
            if (!monitor_.Activated() && !monitor_.Ended())
                FormActivate();
        },
        Qt::QueuedConnection);
}

void TMainForm::FormActivate() {
    sharesPage_->HoldShareListing(false);
    sharesPage_->ClearShares();
    if (view_->ActivePage() == Page::Shares)
        view_->SetStatusPanel(1, "Number of shares: " + std::to_string(ShareRowCount()));
    // Samba may still be starting; the window must not wait for it. Before the first tick, so
    // that what the tick shows reaches the screen without waiting for this look.
    probe_->Start();
    if (!monitor_.Activated()) {
        AppMinimize();
        tray_.SetActive(true);
        move(rememberedPos_);
        monitor_.FirstActivation();
    }
    const Page page = view_->ActivePage();
    if (page == Page::CurrentConnections) {
        pages_.CurrentTree->setFocus();
    } else if (page == Page::FormerConnections) {
        pages_.FormerTree->setFocus();
    }
    monitor_.TellMain();
    monitor_.ActivationDone();
}

void TMainForm::AppMinimize() {
    menus_.Actions.TrayMinimize->setEnabled(false);
    // Only where the desktop has a notification area may the window live in it alone.
    if (tray_.Available()) {
        hide();
    } else {
        showMinimized();
    }
}

void TMainForm::AppRestore() {
    openedFromTray_ = true;
    menus_.Actions.TrayMinimize->setEnabled(true);
    setWindowState(windowState() & ~Qt::WindowMinimized);
    show();
    raise();
    activateWindow();
    if (view_->ActivePage() == Page::CurrentConnections)
        model_.TreeViewCurrent.FullExpand();
}

void TMainForm::changeEvent(QEvent* event) {
    QMainWindow::changeEvent(event);
    if (event->type() != QEvent::WindowStateChange || monitor_.Ended())
        return;
    const bool minimizeEnabled = menus_.Actions.TrayMinimize->isEnabled();
    // The window manager minimised or restored the window: the same as the program doing it.
    // Queued: neither may change the window's state from inside its own change.
    if (isMinimized() && minimizeEnabled) {
        QMetaObject::invokeMethod(this, &TMainForm::AppMinimize, Qt::QueuedConnection);
    } else if (!isMinimized() && !minimizeEnabled && isVisible()) {
        QMetaObject::invokeMethod(this, &TMainForm::RestoredFromOutside, Qt::QueuedConnection);
    }
}

void TMainForm::RestoredFromOutside() {
    if (monitor_.Settings().StoredPassword().empty()) {
        AppRestore();
        return;
    }
    // Back where it was until the password is given.
    showMinimized();
    TrayOpenClick();
}

void TMainForm::TrayOpenClick() {
    // A second click on the tray while the question is up asks nothing more.
    if (askingPassword_)
        return;
    // Read afresh: a password set or removed is in force at once.
    if (!monitor_.Settings().StoredPassword().empty()) {
        askingPassword_ = true;
        // Not the window's child: a window manager may keep a hidden or minimised window's
        // dialogs out of sight with it.
        TpwCheckForm check(monitor_.Settings(), box_, nullptr);
        check.exec();
        askingPassword_ = false;
        if (!check.Accepted())
            return;
    }
    AppRestore();
}

bool TMainForm::FormCloseQuery() {
    return monitor_.CloseQuery();
}

void TMainForm::closeEvent(QCloseEvent* event) {
    if (monitor_.Ended()) {
        event->accept();
        return;
    }
    // A tick is under way (or a box it shows is open), or a request waits for its reply: the
    // model must not go under it.
    if (monitor_.Busy()) {
        event->ignore();
        return;
    }
    // The session may end while the question is open (Qt does not close a window from inside its
    // own close): the question then closes as No, and the window closes whatever the answer.
    closing_ = true;
    const bool allowed = FormCloseQuery() || monitor_.EndingSession();
    closing_ = false;
    if (monitor_.Ended()) {
        event->accept();
        return;
    }
    if (!allowed) {
        event->ignore();
        return;
    }
    FormClose();
    probe_->Stop();
    event->accept();
    quit_();
}

void TMainForm::FormClose() {
    monitor_.EndRun();
}

void TMainForm::EndSession() {
    if (monitor_.Ended())
        return;
    monitor_.SessionEnds();
    // Nobody will answer now: every box and dialog that is open closes as Escape would.
    CloseModalBoxes();
    // The close under way goes on by itself once its question has closed.
    if (closing_)
        return;
    // A tick (or a box it shows, or a request), or a command whose box just closed, finishes
    // first; the model must not go under it.
    if (monitor_.Busy() || commands_ > 0 || QApplication::activeModalWidget() != nullptr) {
        QTimer::singleShot(kEndSessionRetryMs, this, &TMainForm::EndSession);
        return;
    }
    close();
}

// ---------------------------------------------------------------------------------------------
// Commands

void TMainForm::HelpClick() {
    const QString page = QString::fromStdString(ShippedFile(kHelpFolder)) + '/' + QLatin1String(kHelpPage);
    if (!QFileInfo::exists(page) || !openUrl_(QUrl::fromLocalFile(page)))
        box_.Show(BoxKind::Error, "The help page " + page.toStdString() + " could not be opened.");
}

void TMainForm::AboutClick() {
    TAboutForm about(this);
    about.exec();
}

void TMainForm::RefreshClick() {
    monitor_.Cycle().RefreshTimerTimer();
    // The tick reads in the background: the rest comes once it is applied.
    monitor_.RunCommand([this] {
        sharesPage_->Enter();  // SharesTabEnter
        if (view_->ActivePage() == Page::Shares)
            view_->SetStatusPanel(1, "Number of shares: " + std::to_string(ShareRowCount()));
    });
}

void TMainForm::SharesListed() {
    // Where the panel shows the share count, it follows the list (a reconnected computer lists
    // its shares after the count of the emptied list was written).
    if (!view_)
        return;
    const Page page = view_->ActivePage();
    if (page != Page::CurrentConnections && page != Page::FormerConnections &&
        !monitor_.Cycle().StartupCountShown)
        view_->SetStatusPanel(1, "Number of shares: " + std::to_string(ShareRowCount()));
}

int TMainForm::ShareRowCount() const {
    return static_cast<int>(sharesPage_->Shares().size());
}

void TMainForm::ToolbarClick(bool on) {
    menus_.ToolBar->setVisible(on);
    monitor_.ShowToolbar(on);
}

void TMainForm::StatusbarClick(bool on) {
    statusBar()->setVisible(on);
    monitor_.ShowStatusbar(on);
}

WhichTree TMainForm::ActiveTree() const {
    return view_->ActivePage() == Page::CurrentConnections ? WhichTree::Current : WhichTree::Former;
}

QTreeView& TMainForm::ViewOf(WhichTree which) {
    return which == WhichTree::Current ? *pages_.CurrentTree : *pages_.FormerTree;
}

NodeTree& TMainForm::TreeOf(WhichTree which) {
    return which == WhichTree::Current ? model_.TreeViewCurrent : model_.TreeViewFormer;
}

void TMainForm::PageControlChange() {
    pages_.Pages->update();
    monitor_.Cycle().StartupCountShown = false;
    const Page page = view_->ActivePage();
    if (page == Page::FormerConnections) {
        view_->SetStatusPanel(1, "Number of former users: " + std::to_string(model_.FormerUserCount));
    } else if (page == Page::CurrentConnections) {
        view_->SetStatusPanel(1, "Number of current users: " + std::to_string(model_.CurrentUserCount()));
        model_.TreeViewCurrent.FullExpand();
    } else {
        // SharesTabEnter: the server list is rebuilt before its shares are counted.
        if (page == Page::Shares) {
            // Shown now: what it lists can be seen.
            sharesPage_->HoldShareListing(false);
            sharesPage_->Enter();
        }
        view_->SetStatusPanel(1, "Number of shares: " + std::to_string(ShareRowCount()));
    }
    if (page != Page::CurrentConnections && page != Page::FormerConnections)
        return;
    // Entering a connections page: its tree has a selection, shown in the panel, and the focus.
    const WhichTree which = page == Page::CurrentConnections ? WhichTree::Current : WhichTree::Former;
    NodeTree& tree = TreeOf(which);
    if (tree.Selected() == nullptr)
        tree.Select(tree.First());
    panels_.ShowSelection(which);
    ViewOf(which).setFocus();
}

void TMainForm::DeleteuserfromconnectionlistClick() {
    FormerCommandsEnv env{model_, panels_, *view_, box_};
    DeleteUserFromConnectionList(env);
}

void TMainForm::ClearformerconnectionsClick() {
    FormerCommandsEnv env{model_, panels_, *view_, box_};
    ClearFormerConnections(env);
}

void TMainForm::CollapseformerconnectionsClick() {
    FormerCommandsEnv env{model_, panels_, *view_, box_};
    CollapseFormerConnections(env);
    pages_.FormerTree->viewport()->update();
}

void TMainForm::ExportFormerClick() {
    const std::string path =
        files_.SaveFileName("", "VantryConnections.csv", "CSV files (*.csv);;JSON files (*.json)");
    if (path.empty())
        return;
    ExportFormat format;
    format.Iso = [](TimeStamp t) {
        const QDateTime local = ToDateTime(t);
        return local.toOffsetFromUtc(local.offsetFromUtc()).toString(Qt::ISODate).toStdString();
    };
    format.ComputerName = [](const TreeNode& node) {
        return node.Text().empty() ? LocalComputerText().toStdString() : node.Text();
    };
    const bool json = QString::fromStdString(path).endsWith(QStringLiteral(".json"), Qt::CaseInsensitive);
    const std::string text =
        json ? FormerJson(model_.TreeViewFormer, format) : FormerCsv(model_.TreeViewFormer, format);
    if (!WriteExport(path, text))
        box_.Show(BoxKind::Error, "Cannot write " + path + ".");
}

void TMainForm::SaveformerconnectionsasClick() {
    const std::string path = files_.SaveFileName("", "", "");
    if (path.empty())
        return;
    ReportFormat format;
    format.DateTime = [this](TimeStamp t) { return view_->FormatDateTime(t); };
    format.ComputerName = [](const TreeNode& node) {
        return node.Text().empty() ? LocalComputerText().toStdString() : node.Text();
    };
    if (!WriteReport(path, FormerReport(model_.TreeViewFormer, format, monitor_.Clock().Now())))
        box_.Show(BoxKind::Error, "Cannot write " + path + ".");
}

void TMainForm::MainSaveClick() {
    const std::string path = files_.SaveFileName(monitor_.Folder(), kMainLogFileName, "Log Files (*.log)");
    if (path.empty())
        return;
    if (!log_->SaveTo(path)) {
        box_.Show(BoxKind::Error, "Cannot write " + path + ".");
        return;
    }
    log_->Line("Saved main display log to " +
               QFileInfo(QString::fromStdString(path)).absoluteFilePath().toStdString());
}

void TMainForm::MainClearClick() {
    log_->Clear();
}

void TMainForm::AddServerClick() {
    TServerAddForm form(monitor_.Computers(), LocalComputerName(), this);
    form.exec();
    if (form.Result() != AddServerResult::Added || !model_.ServerList)
        return;
    // New computers go to the head of the list.
    monitor_.ComputerAdded(*model_.ServerList);
    sharesPage_->Enter();
}

void TMainForm::KickModeClick() {
    kickForm_->exec();
}

void TMainForm::KickListClick() {
    kickListForm_->exec();
}

void TMainForm::KickButtonClick() {
    monitor_.Engine().KickButtonClick();
}

void TMainForm::AddToKickListClick() {
    monitor_.KickList().AddSelectedUser(model_, view_->ActivePage(), box_);
}

void TMainForm::RemoveFromKickListClick() {
    monitor_.KickList().RemoveSelectedUser(model_, view_->ActivePage(), box_);
}

void TMainForm::OpenComputerClick() {
    OpenSelectedComputer(model_, view_->ActivePage(), shell_, box_);
}

void TMainForm::OpenFileClick() {
    OpenSelectedFile(model_, view_->ActivePage(), shell_, box_);
}

void TMainForm::OptionsClick() {
    optionsForm_->Open();
    monitor_.OptionsDialogClosed();
}

void TMainForm::OpenOptions(OptionsPage page) {
    optionsForm_->Open(page);
}

void TMainForm::Password1Click() {
    TpwForm form(monitor_.Settings(), box_, this);
    form.exec();
}

void TMainForm::SetIndicator(Indicator which, const std::string& text) {
    QLabel* label = which == Indicator::TrojanScanner ? pages_.TrojanScannerStatus
                    : which == Indicator::NetStatus   ? pages_.NetStatus
                                                      : pages_.AutoTraceStatus;
    label->setText(QString::fromStdString(text));
}

void TMainForm::AddressFound() {
    const WhichTree which = ActiveTree();
    if (TreeOf(which).Selected() != nullptr)
        panels_.ShowInfo(which);
    if (kickListForm_ && kickListForm_->isVisible())
        kickListForm_->Refresh();
}

void TMainForm::WhoisMenuItemClick() {
    TreeNode* selected = TreeOf(ActiveTree()).Selected();
    const auto* user = selected != nullptr ? dynamic_cast<const TUser*>(selected->Data()) : nullptr;
    if (user == nullptr || !user->HasWhois.load(std::memory_order_acquire) || !user->WhoisText)
        return;
    TWhoisForm form(*user->WhoisText, this);
    form.exec();
}

QMenu* TMainForm::TreeViewMouseDown(QTreeView& view, const QPoint& pos) {
    // The tree of the page in front; the press can only have reached that one.
    const WhichTree which = ActiveTree();
    const TreeProxy& proxy = which == WhichTree::Current ? *currentProxy_ : *formerProxy_;
    TreeNode* under =
        &view == &ViewOf(which) ? proxy.Source().NodeAt(proxy.mapToSource(view.indexAt(pos))) : nullptr;
    const TreeMenuChoice choice = TreeRightPress(TreeOf(which), under);
    if (!choice.HasSelection)
        panels_.ShowNoInfo(which);
    menus_.Actions.DeleteUser->setEnabled(choice.DeleteEnabled);
    menus_.Actions.DisconnectUser->setEnabled(choice.DisconnectEnabled);
    menus_.Actions.TraceRouteItem->setEnabled(choice.TraceRouteEnabled);
    menus_.Actions.WhoisItem->setEnabled(choice.WhoisEnabled);
    switch (choice.Menu) {
        case TreeMenuKind::User:
            return menus_.UserMenu;
        case TreeMenuKind::File:
            return menus_.FileMenu;
        case TreeMenuKind::None:
            break;
    }
    return nullptr;
}

void TMainForm::ShowInfoPanels() {
    pages_.CurrentInfo->Show(panels_.Current);
    pages_.FormerInfo->Show(panels_.Former);
}

}  // namespace vantry
