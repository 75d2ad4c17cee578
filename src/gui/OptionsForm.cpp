/*
 * Runs the tabbed options dialog over settings that change while it is open. An edit goes straight
 * to the session, not first at OK; a listener on the live settings calls ShowValues, which writes
 * the values back to the controls without their signals, so that showing a value is not taken for
 * an edit. The program and filter lists are changed directly and shown again by hand. Logs and
 * trojan data come through optional callbacks, some of them filled by BindNetLogs. Open starts a
 * session and done ends it, whichever way the dialog closes; OK and Enter tell the session first
 * that the values stay.
 */
#include "gui/OptionsForm.h"

#include <QButtonGroup>
#include <QCheckBox>
#include <QComboBox>
#include <QEvent>
#include <QFormLayout>
#include <QGridLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QSignalBlocker>
#include <QSlider>
#include <QTabWidget>
#include <QToolButton>
#include <QTreeWidget>
#include <QVBoxLayout>
#include <algorithm>

#include "guard/NetLogs.h"
#include "gui/FileChooser.h"
#include "gui/IPFilterForm.h"
#include "gui/ProgramNameForm.h"
#include "gui/PwCheckForm.h"
#include "platform/MessageBox.h"
#include "policy/IPFilter.h"
#include "policy/LiveSettings.h"
#include "policy/Options.h"
#include "policy/ProgramTrigger.h"

namespace vantry {

namespace {

// Surrounding spaces are allowed, so " 12 " gives 12. Empty text, letters and numbers too large
// for an int give no value at all, which callers treat differently from a number that is merely
// out of range.
std::optional<int> ParseNumber(const QString& text) {
    bool ok = false;
    const int value = text.trimmed().toInt(&ok);
    return ok ? std::optional<int>(value) : std::nullopt;
}

QString Lines(const std::vector<std::string>& lines) {
    QStringList out;
    for (const std::string& l : lines)
        out << QString::fromStdString(l);
    return out.join('\n');
}

// The signal is blocked because toggled is wired to the session: without that, showing a setting
// would write it back as a user's edit.
void SetChecked(QAbstractButton& box, bool on) {
    if (box.isChecked() == on)
        return;
    const QSignalBlocker quiet(&box);
    box.setChecked(on);
}

// An equal value returns early because setValue would rewrite the text under the user's cursor. A
// value outside the range is shown at the nearest limit, and the setting itself stays as it was
// because the signal is blocked: a refresh of 100 shows as 1000.
void SetValue(QSpinBox& spin, int value) {
    if (spin.value() == value)
        return;
    const QSignalBlocker quiet(&spin);
    spin.setValue(value);
}

QTreeWidget* OneColumnList(const char* name, const char* header, QWidget* parent) {
    auto* list = new QTreeWidget(parent);
    list->setObjectName(QString::fromLatin1(name));
    list->setColumnCount(1);
    list->setHeaderLabels({QString::fromLatin1(header)});
    list->setRootIsDecorated(false);
    list->setSelectionBehavior(QAbstractItemView::SelectRows);
    list->setSelectionMode(QAbstractItemView::SingleSelection);
    list->header()->setStretchLastSection(true);
    return list;
}

QPushButton* Button(const char* text, const char* name, QWidget* parent) {
    auto* b = new QPushButton(QString::fromLatin1(text), parent);
    b->setObjectName(QString::fromLatin1(name));
    // Enter belongs to the fields and the OK button.
    b->setAutoDefault(false);
    return b;
}

QCheckBox* Check(const char* text, const char* name, QWidget* parent) {
    auto* c = new QCheckBox(QString::fromLatin1(text), parent);
    c->setObjectName(QString::fromLatin1(name));
    return c;
}

// A tree can have a current item that is not selected, and the remove buttons must not act on that
// one, hence both tests. The row doubles as the index in the underlying list, which holds because
// the trees are filled in list order and not sorted.
int SelectedRow(const QTreeWidget& list) {
    QTreeWidgetItem* item = list.currentItem();
    if (item == nullptr || !item->isSelected())
        return -1;
    return list.indexOfTopLevelItem(item);
}

}  // namespace

// ---- TSpinEdit ----------------------------------------------------------------------------------

TSpinEdit::TSpinEdit(int minimum, int maximum, QWidget* parent) : QSpinBox(parent) {
    setRange(minimum, maximum);
    setCorrectionMode(QAbstractSpinBox::CorrectToNearestValue);
}

// Nothing is refused while typing. To enter 5000 in a box starting at 1000 the user passes through
// 5, 50 and 500, which count as intermediate: the box keeps its old value and reports no change
// until the text is a number in range.
QValidator::State TSpinEdit::validate(QString& input, int& /*pos*/) const {
    const auto value = ParseNumber(input);
    return value && *value >= minimum() && *value <= maximum() ? QValidator::Acceptable
                                                               : QValidator::Intermediate;
}

// With a range of 1000 to 60000, "99999" becomes 60000 and "5" becomes 1000. Text that is no int,
// such as "" or "99999999999", becomes the minimum, because there is no number to clamp.
void TSpinEdit::fixup(QString& input) const {
    const auto value = ParseNumber(input);
    input = QString::number(value ? std::clamp(*value, minimum(), maximum()) : minimum());
}

// Settles the text now instead of waiting for the base class, so that the value is right when the
// focus leaves or Enter closes the dialog. With 5000 in the box and "99999" typed, 60000 is set
// and reported; with the text emptied at value 1000, only the text is restored and no change is
// signalled.
void TSpinEdit::Interpret() {
    QString text = cleanText();
    fixup(text);
    const int v = text.toInt();
    if (v != value()) {
        setValue(v);
    } else {
        // The value stands; only the text was off.
        setValue(v);
        selectAll();
    }
}

void TSpinEdit::focusOutEvent(QFocusEvent* event) {
    // Comes before the base handler, so the text is already a valid number when that one finishes
    // the editing.
    Interpret();
    QSpinBox::focusOutEvent(event);
}

// ---- TOptionsForm -------------------------------------------------------------------------------

TOptionsForm::TOptionsForm(OptionsFormParts parts, QWidget* parent)
    : QDialog(parent, Qt::Dialog | Qt::CustomizeWindowHint | Qt::WindowTitleHint | Qt::WindowCloseButtonHint),
      live_(parts.Live),
      session_(parts.Session),
      programs_(parts.Programs),
      filters_(parts.Filters),
      box_(parts.Box),
      files_(parts.Files) {
    setWindowTitle("Options");
    setObjectName("OptionsForm");

    pages_ = new QTabWidget(this);
    pages_->setObjectName("PageControl");
    // The order of the tabs is part of the interface: CurrentPage and Open convert between tab
    // index and OptionsPage by a plain cast, so a page added or moved here needs the same change
    // in the enum.
    pages_->addTab(BuildGeneral(), "General");
    pages_->addTab(BuildDisconnect(), "Disconnect");
    pages_->addTab(BuildIPFilter(), "IP Filter");
    pages_->addTab(BuildPreferences(), "Preferences");
    pages_->addTab(BuildTrojans(), "Trojans");
    pages_->addTab(BuildNetStatus(), "Net Status");

    ok_ = new QPushButton("OK", this);
    ok_->setObjectName("OkButton");
    ok_->setDefault(true);
    cancel_ = Button("Cancel", "CancelButton", this);
    auto* buttons = new QHBoxLayout;
    buttons->addStretch();
    buttons->addWidget(ok_);
    buttons->addWidget(cancel_);
    auto* layout = new QVBoxLayout(this);
    layout->addWidget(pages_);
    layout->addLayout(buttons);
    // As large as the largest page needs, and no larger or smaller.
    layout->setSizeConstraint(QLayout::SetFixedSize);

    // Connected only once the pages are built, because building them already changes values.
    // Setting the slider's range, for example, moves it from 0 to 50; with the signals connected,
    // that 50 would overwrite the user's setting.
    Connect();
    ShowValues();
    ShowPrograms();
    ShowFilters();
    // Registered last, since ShowValues touches controls on all the pages. The listener holds this
    // dialog, so the destructor has to remove it, and the live settings must still exist then.
    listener_ = live_.AddListener([this] { ShowValues(); });
}

TOptionsForm::~TOptionsForm() {
    live_.RemoveListener(listener_);
    // Without BindNetLogs there are no log listeners to remove. The positions match the order in
    // which BindNetLogs registered them: whois first, trace route second.
    if (logs_ != nullptr) {
        logs_->WhoisLog.RemoveListener(logListeners_.at(0));
        logs_->TraceRouteLog.RemoveListener(logListeners_.at(1));
    }
}

// Connects the two log views and their buttons to the logs, which must outlive the dialog. Call it
// once: a second call would overwrite the listener numbers, and the destructor could then no
// longer remove the first pair.
void TOptionsForm::BindNetLogs(NetLogs& logs) {
    logs_ = &logs;
    logListeners_ = {
        logs.WhoisLog.AddListener([this](const LineList& l, LineList::Change) { ShowWhoisLog(l.Lines()); }),
        logs.TraceRouteLog.AddListener(
            [this](const LineList& l, LineList::Change) { ShowTraceRouteLog(l.Lines()); })};
    // The listeners report only later changes, so what the logs hold already is shown here.
    ShowWhoisLog(logs.WhoisLog.Lines());
    ShowTraceRouteLog(logs.TraceRouteLog.Lines());
    // The listeners show what the reload read.
    WhoisLogLines = [&logs]() -> std::optional<std::vector<std::string>> {
        logs.ReloadWhoisLog();
        return std::nullopt;
    };
    TraceRouteLogLines = [&logs]() -> std::optional<std::vector<std::string>> {
        logs.ReloadTraceRouteLog();
        return std::nullopt;
    };
    // The log is cleared while the arguments are worked out; this only reports a failure, with the
    // path for the message.
    const auto clear = [this](bool written, const std::string& file) {
        if (!written)
            box_.Show(BoxKind::Error, "Cannot write " + file + ".");
    };
    WhoisLogClear = [&logs, clear] { clear(logs.ClearWhoisLog(), logs.PathOf(kWhoisLogFileName)); };
    TraceRouteLogClear = [&logs, clear] { clear(logs.ClearTraceRouteLog(), logs.PathOf(kTraceLogFileName)); };
    // The hooks below outlive this function, so they keep copies of this lambda. The name passed
    // in is only the dialog's suggestion.
    const auto save = [this, &logs](const LineList& log, const char* name) {
        std::string path = files_.SaveFileName(logs.Folder(), name, "Log files (*.log)");
        if (path.empty())
            return;
        // The default extension, where none was typed.
        const auto slash = path.rfind('/');
        // The search starts at the last slash, so a dot in a folder does not count:
        // "/home/u.x/log" is searched from position 9, has no dot there and gets the extension.
        // "/home/u/log.txt" is left alone, as is a name that merely ends in a dot.
        if (path.find('.', slash == std::string::npos ? 0 : slash) == std::string::npos)
            path += std::string(".") + kLogSaveExtension;
        if (!log.SaveTo(path))
            box_.Show(BoxKind::Error, "Cannot write " + path + ".");
    };
    WhoisLogSave = [&logs, save] { save(logs.WhoisLog, kWhoisLogSaveName); };
    TraceRouteLogSave = [&logs, save] { save(logs.TraceRouteLog, kTraceLogSaveName); };
}

QWidget* TOptionsForm::BuildGeneral() {
    auto* page = new QWidget;
    refresh_ = new TSpinEdit(1000, 60000, page);
    refresh_->setObjectName("RefreshSpinEdit");
    refresh_->setSingleStep(10);
    remember_ = new TSpinEdit(0, 1000, page);
    remember_->setObjectName("RememberSpinEdit");
    auto* numbers = new QFormLayout;
    numbers->addRow("Refresh Rate (in msecs):", refresh_);
    numbers->addRow("Number of connections \nto remember:", remember_);
    launch_ = Check("Launch Vantry on startup", "LaunchCheckBox", page);
    popUp_ = Check("Popup window on new connection", "PopUpCheckBox", page);
    notify_ =
        Check("Desktop notifications (new connections, disconnections, alerts)", "NotifyCheckBox", page);
    ipc_ = Check("Log IPC$", "IPCCheckBox", page);
    auto* left = new QVBoxLayout;
    left->addLayout(numbers);
    left->addWidget(launch_);
    left->addWidget(popUp_);
    left->addWidget(notify_);
    left->addWidget(ipc_);
    left->addStretch();

    auto* sounds = new QGroupBox("Sounds", page);
    siren_ = Check("Sound when new connection", "SirenCheckBox", sounds);
    radioGroup_ = new QGroupBox("Choose your sound", sounds);
    radioGroup_->setObjectName("RadioGroup");
    // Radio buttons with the same parent exclude each other, so checking one unchecks the other.
    // That is why Connect listens to standard_ alone.
    standard_ = new QRadioButton("Standard sound (siren)", radioGroup_);
    custom_ = new QRadioButton("Custom sound", radioGroup_);
    auto* radios = new QVBoxLayout(radioGroup_);
    radios->addWidget(standard_);
    radios->addWidget(custom_);
    soundEdit_ = new QLineEdit(sounds);
    soundEdit_->setObjectName("SoundEdit");
    // The path can be chosen but not typed. The field still takes the focus, which is why Connect
    // gives it the event filter for Enter too.
    soundEdit_->setReadOnly(true);
    soundEdit_->setMinimumWidth(140);
    soundButton_ = new QToolButton(sounds);
    soundButton_->setObjectName("SpeedButton");
    soundButton_->setToolTip("Select a sound file");
    soundButton_->setIcon(QIcon::fromTheme(QStringLiteral("document-open")));
    // The icon theme may lack this icon, and the button would then be blank.
    if (soundButton_->icon().isNull())
        soundButton_->setText("...");
    testButton_ = Button("Test sound", "TestButton", sounds);
    auto* file = new QHBoxLayout;
    file->addWidget(soundEdit_, 1);
    file->addWidget(soundButton_);
    auto* soundLayout = new QVBoxLayout(sounds);
    soundLayout->addWidget(siren_);
    soundLayout->addWidget(radioGroup_);
    soundLayout->addLayout(file);
    soundLayout->addWidget(testButton_, 0, Qt::AlignLeft);
    soundLayout->addStretch();

    auto* layout = new QHBoxLayout(page);
    layout->addLayout(left);
    layout->addWidget(sounds);
    return page;
}

QWidget* TOptionsForm::BuildDisconnect() {
    auto* page = new QWidget;
    programList_ = OneColumnList("ProgramListView", "Program", page);
    programList_->setIconSize(QSize(16, 16));
    clearPrograms_ = Button("Clear programlist", "ClearProgramList", page);
    addProgram_ = Button("Add program", "AddProgram", page);
    removeProgram_ = Button("Remove program", "RemoveProgram", page);
    auto* listButtons = new QVBoxLayout;
    listButtons->addWidget(clearPrograms_);
    listButtons->addWidget(addProgram_);
    listButtons->addWidget(removeProgram_);
    listButtons->addStretch();
    auto* listRow = new QHBoxLayout;
    listRow->addWidget(programList_, 1);
    listRow->addLayout(listButtons);
    quake_ = Check("Disconnect all when executing programs listed above", "QuakeCheckBox", page);
    idle_ = new TSpinEdit(0, 59, page);
    idle_->setObjectName("IdleTimeSpinEdit");
    idle_->setToolTip("0 means no check on idle time");
    maxNumber_ = new TSpinEdit(0, 999, page);
    maxNumber_->setObjectName("MaxNumberSpinEdit");
    maxNumber_->setToolTip("0 means no check!");
    auto* numbers = new QFormLayout;
    auto* idleLabel = new QLabel("Disconnect users after idle time of (in minutes):", page);
    idleLabel->setToolTip(idle_->toolTip());
    auto* maxLabel = new QLabel("Maximum number of connections: ", page);
    maxLabel->setToolTip(maxNumber_->toolTip());
    numbers->addRow(idleLabel, idle_);
    numbers->addRow(maxLabel, maxNumber_);
    auto* layout = new QVBoxLayout(page);
    layout->addLayout(listRow, 1);
    layout->addWidget(quake_);
    layout->addLayout(numbers);
    return page;
}

QWidget* TOptionsForm::BuildIPFilter() {
    auto* page = new QWidget;
    filterList_ = OneColumnList("IPFilterListView", "IP Filter", page);
    // These triggers alone do not make a row editable; ShowFilters sets the flag on each item. A
    // finished edit arrives through itemChanged.
    filterList_->setEditTriggers(QAbstractItemView::DoubleClicked | QAbstractItemView::EditKeyPressed |
                                 QAbstractItemView::SelectedClicked);
    clearFilters_ = Button("Clear IP Filter list", "ClearIPFilter", page);
    addFilter_ = Button("Add IP Filter", "AddIPFilter", page);
    removeFilter_ = Button("Remove IP Filter", "RemoveIPFilter", page);
    auto* listButtons = new QVBoxLayout;
    listButtons->addWidget(clearFilters_);
    listButtons->addWidget(addFilter_);
    listButtons->addWidget(removeFilter_);
    listButtons->addStretch();
    auto* listRow = new QHBoxLayout;
    listRow->addWidget(filterList_, 1);
    listRow->addLayout(listButtons);
    ipFilter_ = Check("IP Filter", "IPFilterCheckBox", page);
    auto* layout = new QVBoxLayout(page);
    layout->addLayout(listRow, 1);
    layout->addWidget(ipFilter_);
    return page;
}

QWidget* TOptionsForm::BuildPreferences() {
    auto* page = new QWidget;
    auto* whoisGroup = new QGroupBox("Whois", page);
    whois_ = Check("Execute Whois on new connection", "WhoisCheckBox", whoisGroup);
    whoisServer_ = new QComboBox(whoisGroup);
    whoisServer_->setObjectName("WhoIsServerEdit");
    whoisServer_->setEditable(true);
    // Typed names are used as the setting but not added to the drop-down list, whose contents come
    // from SetWhoisServers.
    whoisServer_->setInsertPolicy(QComboBox::NoInsert);
    whoisServer_->setMinimumContentsLength(18);
    auto* serverRow = new QHBoxLayout;
    auto* serverLabel = new QLabel("Whois server:", whoisGroup);
    serverLabel->setBuddy(whoisServer_);
    serverRow->addWidget(serverLabel);
    serverRow->addWidget(whoisServer_, 1);
    auto* whoisLayout = new QVBoxLayout(whoisGroup);
    whoisLayout->addWidget(whois_);
    whoisLayout->addLayout(serverRow);
    auto* traceGroup = new QGroupBox("TraceRoute", page);
    traceRoute_ = Check("TraceRoute new connection", "TraceRouteCheckBox", traceGroup);
    auto* traceLayout = new QVBoxLayout(traceGroup);
    traceLayout->addWidget(traceRoute_);
    traceLayout->addStretch();
    auto* groups = new QHBoxLayout;
    groups->addWidget(whoisGroup, 3);
    groups->addWidget(traceGroup, 2);

    logPages_ = new QTabWidget(page);
    logPages_->setObjectName("LogPages");
    // Builds both log pages; the references let each call fill its own set of member pointers. The
    // buttons carry the same object names on both pages, so a look-up by name has to start from
    // the right page.
    const auto logPage = [](const char* name, QPlainTextEdit*& text, QPushButton*& clear,
                            QPushButton*& save) {
        auto* w = new QWidget;
        text = new QPlainTextEdit(w);
        text->setObjectName(QString::fromLatin1(name));
        text->setReadOnly(true);
        text->setLineWrapMode(QPlainTextEdit::NoWrap);
        text->setMinimumHeight(90);
        clear = Button("&Clear", "Clear", w);
        save = Button("Save", "Save", w);
        auto* buttons = new QVBoxLayout;
        buttons->addWidget(clear);
        buttons->addWidget(save);
        buttons->addStretch();
        auto* l = new QHBoxLayout(w);
        l->addWidget(text, 1);
        l->addLayout(buttons);
        return w;
    };
    // The whois log must stay at index 0, because ReloadPage tells the two logs apart by that
    // index.
    logPages_->addTab(logPage("WhoisLog", whoisLog_, whoisClear_, whoisSave_), "Whois Log");
    logPages_->addTab(logPage("TraceRouteLog", traceLog_, traceClear_, traceSave_), "Trace Route Log");

    auto* layout = new QVBoxLayout(page);
    layout->addLayout(groups);
    layout->addWidget(logPages_, 1);
    return page;
}

QWidget* TOptionsForm::BuildTrojans() {
    auto* page = new QWidget;
    trojanScan_ = Check("Background scan for trojans", "cbTrojanScan", page);
    scanInterval_ = new TSpinEdit(5, 60000, page);
    scanInterval_->setObjectName("seScanInt");
    regScan_ = Check("Scan for unknown trojans", "RegScanBox", page);
    scanNow_ = Button("&Scan For Trojans Now", "ScanNow", page);
    trojanStatus_ = new QLabel(page);
    trojanStatus_->setObjectName("TrojanStatus");
    auto* intervalRow = new QHBoxLayout;
    intervalRow->addWidget(new QLabel("Scan Interval (sec.)", page));
    intervalRow->addWidget(scanInterval_);
    intervalRow->addStretch();
    auto* top = new QGridLayout;
    top->addWidget(trojanScan_, 0, 0);
    top->addLayout(intervalRow, 0, 1);
    top->addWidget(regScan_, 1, 0);
    top->addWidget(scanNow_, 1, 1, Qt::AlignLeft);
    top->addWidget(trojanStatus_, 2, 0, 1, 2);

    auto* logGroup = new QGroupBox("Trojan Scan Log", page);
    trojanLog_ = new QListWidget(logGroup);
    trojanLog_->setObjectName("TrojanLog");
    trojanLogClear_ = Button("&Clear", "TrojanLogClear", logGroup);
    auto* logLayout = new QVBoxLayout(logGroup);
    logLayout->addWidget(trojanLog_, 1);
    logLayout->addWidget(trojanLogClear_, 0, Qt::AlignLeft);

    auto* sigGroup = new QGroupBox("Trojan Signatures", page);
    trojanSigs_ = new QListWidget(sigGroup);
    trojanSigs_->setObjectName("TrojanSigs");
    trojanName_ = new QLabel("None", sigGroup);
    trojanSize_ = new QLabel("NA", sigGroup);
    trojanThreshold_ = new QLabel("NA", sigGroup);
    auto* details = new QFormLayout;
    details->addRow("Trojan Name:", trojanName_);
    details->addRow("Signature:", trojanSize_);
    details->addRow("Threshold:", trojanThreshold_);
    auto* sigLayout = new QVBoxLayout(sigGroup);
    sigLayout->addWidget(trojanSigs_, 1);
    sigLayout->addLayout(details);

    auto* lists = new QHBoxLayout;
    lists->addWidget(logGroup, 1);
    lists->addWidget(sigGroup, 1);
    auto* layout = new QVBoxLayout(page);
    layout->addLayout(top);
    layout->addLayout(lists, 1);
    return page;
}

QWidget* TOptionsForm::BuildNetStatus() {
    auto* page = new QWidget;
    auto* rate = new QGroupBox("Network Status Refresh Rate", page);
    netStatDelay_ = new QSlider(Qt::Horizontal, rate);
    netStatDelay_->setObjectName("NetStatDelayBar");
    netStatDelay_->setRange(50, 60000);
    netStatDelay_->setMinimumWidth(220);
    netStatDelayText_ = new QLabel(rate);
    netStatDelayText_->setObjectName("NetStatD");
    // Room for the widest position, so the label never jumps.
    netStatDelayText_->setMinimumWidth(netStatDelayText_->fontMetrics().horizontalAdvance("60000 ms "));
    auto* rateLayout = new QHBoxLayout(rate);
    rateLayout->addWidget(netStatDelay_, 1);
    rateLayout->addWidget(netStatDelayText_);
    netStatEnabled_ = Check("Enabled", "NetStatEnabled", page);
    netBusScan_ = Check("Check for network NetBus attempts", "NetBusScan", page);
    nuke_ = Check("Nuke Protection", "NukeCheckBox", page);
    // This box is fixed: checked, disabled and without a connection in Connect, so it neither
    // reads nor changes a setting.
    nuke_->setChecked(true);
    nuke_->setEnabled(false);
    auto* layout = new QVBoxLayout(page);
    layout->addWidget(rate);
    layout->addWidget(netStatEnabled_);
    layout->addWidget(netBusScan_);
    layout->addWidget(nuke_);
    layout->addStretch();
    return page;
}

// Ties each control to one field of the options. A new option needs its line here and the matching
// one in ShowValues; with only the first, the control would not follow the settings, and with only
// the second, edits would be lost.
void TOptionsForm::Connect() {
    const auto change = [this](auto edit) { session_.Change(edit); };
    // The field is passed as a pointer to member, so one lambda serves several spin boxes. The
    // filter lets Enter close the dialog from inside the box, with its number settled first.
    const auto spin = [this, change](TSpinEdit* s, int OptionValues::*field) {
        connect(s, qOverload<int>(&QSpinBox::valueChanged), this,
                [change, field](int v) { change([field, v](OptionValues& o) { o.*field = v; }); });
        s->installEventFilter(this);
    };
    spin(refresh_, &OptionValues::Refresh);
    spin(remember_, &OptionValues::Count);
    spin(idle_, &OptionValues::Idle);
    spin(maxNumber_, &OptionValues::MaxNumber);
    connect(scanInterval_, qOverload<int>(&QSpinBox::valueChanged), this,
            [change](int v) { change([v](OptionValues& o) { o.Interval = v; }); });
    const auto check = [this, change](QCheckBox* box, bool OptionValues::*field) {
        connect(box, &QCheckBox::toggled, this,
                [change, field](bool on) { change([field, on](OptionValues& o) { o.*field = on; }); });
    };
    check(launch_, &OptionValues::Launch);
    check(popUp_, &OptionValues::Popup);
    check(notify_, &OptionValues::Notify);
    check(ipc_, &OptionValues::IPC);
    check(siren_, &OptionValues::Siren);
    check(quake_, &OptionValues::Quake);
    check(ipFilter_, &OptionValues::IPFilter);
    check(whois_, &OptionValues::Whois);
    check(traceRoute_, &OptionValues::TraceRoute);
    check(trojanScan_, &OptionValues::AutoScan);
    check(regScan_, &OptionValues::RegCheck);
    check(netStatEnabled_, &OptionValues::NetStatEnabled);
    check(netBusScan_, &OptionValues::NetBusNetScan);
    // The custom button needs no connection of its own: checking it unchecks this one, which
    // reports false.
    connect(standard_, &QRadioButton::toggled, this,
            [change](bool on) { change([on](OptionValues& o) { o.Standard = on; }); });
    // Fires for each typed character as well as for a choice from the list, so the setting passes
    // through the half-typed names.
    connect(whoisServer_, &QComboBox::currentTextChanged, this, [change](const QString& text) {
        change([s = text.toStdString()](OptionValues& o) { o.WhoisServer = s; });
    });
    connect(netStatDelay_, &QSlider::valueChanged, this,
            [change](int v) { change([v](OptionValues& o) { o.NetStatDelay = v; }); });
    soundEdit_->installEventFilter(this);

    connect(soundButton_, &QToolButton::clicked, this, [this] { SoundButtonClick(); });
    connect(testButton_, &QPushButton::clicked, this, [this] {
        if (PlayAlertSound)
            PlayAlertSound();
    });
    connect(addProgram_, &QPushButton::clicked, this, [this] { AddProgramClick(); });
    connect(removeProgram_, &QPushButton::clicked, this, [this] { RemoveProgramClick(); });
    connect(clearPrograms_, &QPushButton::clicked, this, [this] { ClearProgramsClick(); });
    connect(addFilter_, &QPushButton::clicked, this, [this] { AddIPFilterClick(); });
    connect(removeFilter_, &QPushButton::clicked, this, [this] { RemoveIPFilterClick(); });
    connect(clearFilters_, &QPushButton::clicked, this, [this] { ClearIPFilterClick(); });
    // The signal also fires when the program changes an item, as ShowFilters does when it sets the
    // flags. Without the guard, filling the list would be taken for edits by the user.
    connect(filterList_, &QTreeWidget::itemChanged, this, [this](QTreeWidgetItem* item) {
        if (!showingFilters_)
            filters_.Edit(filterList_->indexOfTopLevelItem(item), item->text(0).toStdString());
    });
    // Keeps a pointer to the member, not a copy of the function, and looks at it when the button
    // is clicked. A hook may therefore be set after construction, as BindNetLogs does, and one
    // left empty makes the button do nothing.
    const auto hook = [this](QPushButton* b, std::function<void()> TOptionsForm::*h) {
        connect(b, &QPushButton::clicked, this, [this, h] {
            if (this->*h)
                (this->*h)();
        });
    };
    hook(whoisClear_, &TOptionsForm::WhoisLogClear);
    hook(whoisSave_, &TOptionsForm::WhoisLogSave);
    hook(traceClear_, &TOptionsForm::TraceRouteLogClear);
    hook(traceSave_, &TOptionsForm::TraceRouteLogSave);
    hook(scanNow_, &TOptionsForm::ScanNowClick);
    hook(trojanLogClear_, &TOptionsForm::TrojanLogClear);
    connect(trojanSigs_, &QListWidget::currentRowChanged, this, [this](int row) {
        // Row -1 means that no signature is current, and there is nothing to look up.
        if (row < 0 || !TrojanSignature)
            return;
        const SignatureDetails d = TrojanSignature(row);
        trojanName_->setText(QString::fromStdString(d.Name));
        trojanSize_->setText(QString::fromStdString(d.Signature));
        trojanThreshold_->setText(QString::fromStdString(d.Threshold));
    });
    connect(pages_, &QTabWidget::currentChanged, this, [this] { ReloadPage(); });
    connect(ok_, &QPushButton::clicked, this, [this] { OkButtonClick(); });
    connect(cancel_, &QPushButton::clicked, this, &QDialog::reject);
}

// Runs after a change of the settings, so also in the middle of the user's typing. Controls that
// already show the right value are left alone, which keeps the cursor in place, and the others
// change with their signals blocked.
void TOptionsForm::ShowValues() {
    const OptionValues& o = live_.Options();
    SetValue(*refresh_, o.Refresh);
    SetValue(*remember_, o.Count);
    SetValue(*idle_, o.Idle);
    SetValue(*maxNumber_, o.MaxNumber);
    SetValue(*scanInterval_, o.Interval);
    SetChecked(*launch_, o.Launch);
    SetChecked(*popUp_, o.Popup);
    SetChecked(*notify_, o.Notify);
    SetChecked(*ipc_, o.IPC);
    SetChecked(*siren_, o.Siren);
    SetChecked(*quake_, o.Quake);
    SetChecked(*ipFilter_, o.IPFilter);
    SetChecked(*whois_, o.Whois);
    SetChecked(*traceRoute_, o.TraceRoute);
    SetChecked(*trojanScan_, o.AutoScan);
    SetChecked(*regScan_, o.RegCheck);
    SetChecked(*netStatEnabled_, o.NetStatEnabled);
    SetChecked(*netBusScan_, o.NetBusNetScan);
    SetChecked(*standard_, o.Standard);
    // Qt refuses to uncheck the checked button of an exclusive pair, so a change from standard to
    // custom happens on this line, where checking custom_ unchecks standard_. That one's signal is
    // not blocked here, but it only reports the false that the settings already hold.
    SetChecked(*custom_, !o.Standard);
    const QString sound = QString::fromStdString(o.SoundFile);
    // No blocker is needed, because nothing listens to this field's text.
    if (soundEdit_->text() != sound)
        soundEdit_->setText(sound);
    const QString server = QString::fromStdString(o.WhoisServer);
    // A typed character comes back here with the text already equal. Setting it again would throw
    // the cursor to the end while the user edits in the middle of a name.
    if (whoisServer_->currentText() != server) {
        const QSignalBlocker quiet(whoisServer_);
        whoisServer_->setEditText(server);
    }
    if (netStatDelay_->value() != o.NetStatDelay) {
        const QSignalBlocker quiet(netStatDelay_);
        netStatDelay_->setValue(o.NetStatDelay);
    }
    // Reads the slider and not the setting, so the label agrees with the position shown: a stored
    // 10 puts the slider at its minimum and the label reads "50 ms".
    netStatDelayText_->setText(QString::number(netStatDelay_->value()) + " ms");

    // The sound file needs two conditions, an enabled sound and the custom choice. With the sound
    // on and standard chosen, the radio buttons are usable while the file field and its button are
    // grey.
    radioGroup_->setEnabled(o.Siren);
    soundEdit_->setEnabled(o.Siren && !o.Standard);
    soundButton_->setEnabled(o.Siren && !o.Standard);
    whoisServer_->setEnabled(o.Whois);
    launch_->setEnabled(session_.LaunchEnabled());
}

// The list is rebuilt from the start, which also drops the selection; a second press of the remove
// button then does nothing until a row is chosen again.
void TOptionsForm::ShowPrograms() {
    programList_->clear();
    for (const std::string& path : programs_.Paths) {
        auto* item = new QTreeWidgetItem(programList_, {QString::fromStdString(path)});
        item->setIcon(0, ProgramIcon(path));
    }
}

void TOptionsForm::ShowFilters() {
    // The flag, not a signal blocker, keeps itemChanged from reaching the filters. The handler in
    // Connect still runs but ignores what happens until the flag is cleared.
    showingFilters_ = true;
    filterList_->clear();
    for (const std::string& pattern : filters_.Patterns) {
        auto* item = new QTreeWidgetItem(filterList_, {QString::fromStdString(pattern)});
        item->setFlags(item->flags() | Qt::ItemIsEditable);
    }
    showingFilters_ = false;
}

// Clearing the box and adding the first name both replace the text in the field. It is therefore
// saved and put back, and the signals stay blocked so that the server setting never sees the
// values in between.
void TOptionsForm::SetWhoisServers(const std::vector<std::string>& names) {
    const QSignalBlocker quiet(whoisServer_);
    const QString text = whoisServer_->currentText();
    whoisServer_->clear();
    for (const std::string& n : names)
        whoisServer_->addItem(QString::fromStdString(n));
    whoisServer_->setEditText(text);
}

void TOptionsForm::ShowWhoisLog(const std::vector<std::string>& lines) {
    whoisLog_->setPlainText(Lines(lines));
}

void TOptionsForm::ShowTraceRouteLog(const std::vector<std::string>& lines) {
    traceLog_->setPlainText(Lines(lines));
}

void TOptionsForm::ShowTrojanLog(const std::vector<std::string>& lines) {
    trojanLog_->clear();
    for (const std::string& l : lines)
        trojanLog_->addItem(QString::fromStdString(l));
}

void TOptionsForm::SetTrojanStatus(const std::string& text) {
    trojanStatus_->setText(QString::fromStdString(text));
}

// Runs when the tab changes and when the window becomes active, and refreshes only what the
// visible page shows.
void TOptionsForm::ReloadPage() {
    const OptionsPage page = CurrentPage();
    if (page == OptionsPage::Preferences) {
        const bool whoisShown = logPages_->currentIndex() == 0;
        const auto& source = whoisShown ? WhoisLogLines : TraceRouteLogLines;
        if (source) {
            // A source has two ways to answer: it returns lines to be shown here, or it returns
            // nothing because a listener has updated the view already, as the hooks from
            // BindNetLogs do.
            if (const auto lines = source())
                whoisShown ? ShowWhoisLog(*lines) : ShowTraceRouteLog(*lines);
        }
    } else if (page == OptionsPage::Trojans && TrojanSignatureNames) {
        // Filling the list can move the current row, which would look up a signature halfway
        // through. The details below go back to their defaults because no signature is chosen in
        // the new list.
        const QSignalBlocker quiet(trojanSigs_);
        trojanSigs_->clear();
        for (const std::string& name : TrojanSignatureNames())
            trojanSigs_->addItem(QString::fromStdString(name));
        trojanName_->setText("None");
        trojanSize_->setText("NA");
        trojanThreshold_->setText("NA");
    }
}

OptionsPage TOptionsForm::CurrentPage() const {
    return static_cast<OptionsPage>(pages_->currentIndex());
}

// Shows the dialog and returns once it is closed. The session has to be opened before the values
// are shown and before the user can change them; without a page, the one last shown stays in
// front.
int TOptionsForm::Open(std::optional<OptionsPage> page) {
    session_.Open();
    ShowValues();
    ShowPrograms();
    ShowFilters();
    if (page) {
        // Changing the tab would call ReloadPage while the dialog is still hidden. The window's
        // activation does that when exec shows it.
        const QSignalBlocker quiet(pages_);
        pages_->setCurrentIndex(static_cast<int>(*page));
    }
    return exec();
}

// The result of exec is not looked at: Add gets whatever text the form holds once it has closed,
// along with the message box for what it may have to say.
void TOptionsForm::AddProgramClick() {
    TProgramNameForm form(files_, this);
    form.Clear();
    form.exec();
    programs_.Add(form.Text(), box_);
    ShowPrograms();
}

void TOptionsForm::RemoveProgramClick() {
    const int row = SelectedRow(*programList_);
    if (row < 0)
        return;
    programs_.Remove(row);
    ShowPrograms();
}

void TOptionsForm::ClearProgramsClick() {
    programs_.Paths.clear();
    ShowPrograms();
}

void TOptionsForm::AddIPFilterClick() {
    TIPFilterForm form(box_, this);
    form.Clear();
    form.exec();
    filters_.Add(form.Text(), box_);
    ShowFilters();
}

void TOptionsForm::RemoveIPFilterClick() {
    // Without a selected row the button does nothing. The row is valid for the patterns only as
    // long as the tree mirrors them, hence the refill right after the removal.
    const int row = SelectedRow(*filterList_);
    if (row < 0)
        return;
    filters_.Remove(row);
    ShowFilters();
}

void TOptionsForm::ClearIPFilterClick() {
    filters_.Patterns.clear();
    ShowFilters();
}

// A cancelled file dialog gives an empty path and leaves the old sound in place. The field is not
// written here; ShowValues fills it from the settings.
void TOptionsForm::SoundButtonClick() {
    const std::string path = files_.OpenFileName("Sound (*.wav)");
    if (!path.empty())
        session_.Change([&path](OptionValues& o) { o.SoundFile = path; });
}

void TOptionsForm::OkButtonClick() {
    // Must come before accept, which runs done and so ends the session; told only afterwards, the
    // session would already have put the old values back.
    session_.OkClick();
    accept();
}

bool TOptionsForm::event(QEvent* event) {
    // The dialog is placed anew each time it is shown, not only the first time.
    if (event->type() == QEvent::Show)
        CentreOnScreen(*this);
    // Activation also follows the closing of a message box or of a small dialog opened from here.
    // On the Trojans page that means a fresh list with no signature chosen.
    if (event->type() == QEvent::WindowActivate)
        ReloadPage();
    return QDialog::event(event);
}

// Makes Enter in a watched field accept the whole dialog. Keys other than Return and Enter, and
// all other events, go on as usual.
bool TOptionsForm::eventFilter(QObject* watched, QEvent* event) {
    if (event->type() == QEvent::KeyPress) {
        const int key = static_cast<QKeyEvent*>(event)->key();
        if (key == Qt::Key_Return || key == Qt::Key_Enter) {
            // A number still being typed may not have reached the settings, so it is settled
            // before the session accepts. For the sound field the cast gives null and there is
            // nothing to settle.
            if (auto* s = qobject_cast<TSpinEdit*>(watched))
                s->Interpret();
            session_.EnterAccept();
            accept();
            // The key stops here; passed on, it could also press the default OK button of a dialog
            // that has just closed.
            return true;
        }
    }
    return QDialog::eventFilter(watched, event);
}

// OK, Enter, Cancel, Escape and the window's close button all end up here, so the session is
// closed in this one place. The dialog object is used again, and showing everything once more
// leaves its controls in line with the settings after a cancel.
void TOptionsForm::done(int result) {
    QDialog::done(result);
    // Without the accepted flag the remembered values come back, through the controls' values.
    session_.Closed();
    ShowValues();
    ShowPrograms();
    ShowFilters();
}

}  // namespace vantry
