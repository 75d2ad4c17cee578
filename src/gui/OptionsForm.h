#pragma once
// The "Options" dialog: six pages over the live settings. Every control shows a value of
// LiveSettings and writes it back the moment it changes (through TOptionsSession, which also
// remembers what closing without OK puts back); the program list and the IP filter list are
// edited in place. Created once, shown modally any number of times, on the page its opener asks.
#include <QDialog>
#include <QSpinBox>
#include <functional>
#include <optional>
#include <string>
#include <vector>

class QAbstractButton;
class QButtonGroup;
class QCheckBox;
class QComboBox;
class QGroupBox;
class QLabel;
class QLineEdit;
class QListWidget;
class QPlainTextEdit;
class QPushButton;
class QRadioButton;
class QSlider;
class QTabWidget;
class QToolButton;
class QTreeWidget;
class QTreeWidgetItem;

namespace vantry {

class IFileChooser;
class IMessageBox;
class LiveSettings;
class NetLogs;
class TIPFilterList;
class TOptionsSession;
class TProgramList;

enum class OptionsPage { General = 0, Disconnect, IPFilter, Preferences, Trojans, NetStatus };

// A spin field: while typing anything numeric goes; when it loses the focus (or Enter is
// pressed) a value outside the range is brought into it and a text that is no number counts as
// the minimum.
class TSpinEdit final : public QSpinBox {
    Q_OBJECT
  public:
    TSpinEdit(int minimum, int maximum, QWidget* parent = nullptr);
    // Takes what is typed now, by the rule above.
    void Interpret();

  protected:
    QValidator::State validate(QString& input, int& pos) const override;
    void fixup(QString& input) const override;
    void focusOutEvent(QFocusEvent* event) override;
};

struct OptionsFormParts {
    LiveSettings& Live;
    TOptionsSession& Session;
    TProgramList& Programs;
    TIPFilterList& Filters;
    IMessageBox& Box;
    IFileChooser& Files;
};

class TOptionsForm final : public QDialog {
    Q_OBJECT
  public:
    explicit TOptionsForm(OptionsFormParts parts, QWidget* parent = nullptr);
    ~TOptionsForm() override;

    // Opens modally: on that page, or on the page last shown.
    int Open(std::optional<OptionsPage> page = std::nullopt);
    OptionsPage CurrentPage() const;

    // Hooks of the parts whose content these pages show; each may stay empty.
    std::function<void()> PlayAlertSound;  // "Test sound"
    // The log pages of "Preferences": their lines when the page shows (nullopt: keep what is shown).
    std::function<std::optional<std::vector<std::string>>()> WhoisLogLines, TraceRouteLogLines;
    std::function<void()> WhoisLogClear, WhoisLogSave, TraceRouteLogClear, TraceRouteLogSave;
    // "Trojans": the scan button, the scan log's "&Clear", and the signature names refilled
    // whenever the page shows; selecting one asks for its details.
    std::function<void()> ScanNowClick, TrojanLogClear;
    std::function<std::vector<std::string>()> TrojanSignatureNames;
    struct SignatureDetails {
        std::string Name, Signature, Threshold;
    };
    std::function<SignatureDetails(int index)> TrojanSignature;

    // The "Preferences" log pages over the network tools' logs: each reloaded from its file when
    // it shows, "&Clear" and "Save", and every change of a log shown at once. The logs must
    // outlive the dialog.
    void BindNetLogs(NetLogs& logs);

    // The drop-down list of whois servers.
    void SetWhoisServers(const std::vector<std::string>& names);
    // Fills the log pages and the scan log (the parts that own them call these too).
    void ShowWhoisLog(const std::vector<std::string>& lines);
    void ShowTraceRouteLog(const std::vector<std::string>& lines);
    void ShowTrojanLog(const std::vector<std::string>& lines);
    void SetTrojanStatus(const std::string& text);

    // The controls, by their names.
    QTabWidget& Pages() const { return *pages_; }
    TSpinEdit& RefreshSpinEdit() const { return *refresh_; }
    TSpinEdit& RememberSpinEdit() const { return *remember_; }
    QCheckBox& LaunchCheckBox() const { return *launch_; }
    QCheckBox& PopUpCheckBox() const { return *popUp_; }
    QCheckBox& NotifyCheckBox() const { return *notify_; }
    QCheckBox& IPCCheckBox() const { return *ipc_; }
    QCheckBox& SirenCheckBox() const { return *siren_; }
    QGroupBox& RadioGroup() const { return *radioGroup_; }
    QRadioButton& StandardSoundButton() const { return *standard_; }
    QRadioButton& CustomSoundButton() const { return *custom_; }
    QLineEdit& SoundEdit() const { return *soundEdit_; }
    QToolButton& SpeedButton() const { return *soundButton_; }
    QPushButton& TestButton() const { return *testButton_; }
    QTreeWidget& ProgramListView() const { return *programList_; }
    QPushButton& ClearProgramsButton() const { return *clearPrograms_; }
    QPushButton& AddProgramButton() const { return *addProgram_; }
    QPushButton& RemoveProgramButton() const { return *removeProgram_; }
    QCheckBox& QuakeCheckBox() const { return *quake_; }
    TSpinEdit& IdleTimeSpinEdit() const { return *idle_; }
    TSpinEdit& MaxNumberSpinEdit() const { return *maxNumber_; }
    QTreeWidget& IPFilterListView() const { return *filterList_; }
    QPushButton& ClearFiltersButton() const { return *clearFilters_; }
    QPushButton& AddFilterButton() const { return *addFilter_; }
    QPushButton& RemoveFilterButton() const { return *removeFilter_; }
    QCheckBox& IPFilterCheckBox() const { return *ipFilter_; }
    QCheckBox& WhoisCheckBox() const { return *whois_; }
    QComboBox& WhoIsServerEdit() const { return *whoisServer_; }
    QCheckBox& TraceRouteCheckBox() const { return *traceRoute_; }
    QTabWidget& LogPages() const { return *logPages_; }
    QPlainTextEdit& WhoisLog() const { return *whoisLog_; }
    QPlainTextEdit& TraceRouteLog() const { return *traceLog_; }
    QCheckBox& cbTrojanScan() const { return *trojanScan_; }
    TSpinEdit& seScanInt() const { return *scanInterval_; }
    QCheckBox& RegScanBox() const { return *regScan_; }
    QPushButton& ScanNowButton() const { return *scanNow_; }
    QLabel& TrojanStatus() const { return *trojanStatus_; }
    QListWidget& TrojanLog() const { return *trojanLog_; }
    QListWidget& TrojanSigs() const { return *trojanSigs_; }
    QLabel& TrojanName() const { return *trojanName_; }
    QLabel& TrojanSize() const { return *trojanSize_; }
    QLabel& TrojanThreshold() const { return *trojanThreshold_; }
    QSlider& NetStatDelayBar() const { return *netStatDelay_; }
    QLabel& NetStatD() const { return *netStatDelayText_; }
    QCheckBox& NetStatEnabled() const { return *netStatEnabled_; }
    QCheckBox& NetBusScan() const { return *netBusScan_; }
    QCheckBox& NukeCheckBox() const { return *nuke_; }
    QPushButton& OkButton() const { return *ok_; }
    QPushButton& CancelButton() const { return *cancel_; }

    // The handlers, as the buttons run them.
    void AddProgramClick();
    void RemoveProgramClick();
    void ClearProgramsClick();
    void AddIPFilterClick();
    void RemoveIPFilterClick();
    void ClearIPFilterClick();
    void SoundButtonClick();
    void OkButtonClick();

  protected:
    bool event(QEvent* event) override;
    bool eventFilter(QObject* watched, QEvent* event) override;
    void done(int result) override;

  private:
    QWidget* BuildGeneral();
    QWidget* BuildDisconnect();
    QWidget* BuildIPFilter();
    QWidget* BuildPreferences();
    QWidget* BuildTrojans();
    QWidget* BuildNetStatus();
    void Connect();
    // Every control from the live settings (only where it differs, so typing is not disturbed),
    // with the enable rules.
    void ShowValues();
    void ShowPrograms();
    void ShowFilters();
    // The page-dependent reloads: the visible log page, the signature list.
    void ReloadPage();

    LiveSettings& live_;
    TOptionsSession& session_;
    TProgramList& programs_;
    TIPFilterList& filters_;
    IMessageBox& box_;
    IFileChooser& files_;
    int listener_ = -1;
    NetLogs* logs_ = nullptr;
    std::vector<int> logListeners_;
    bool showingFilters_ = false;

    QTabWidget* pages_ = nullptr;
    TSpinEdit *refresh_ = nullptr, *remember_ = nullptr, *idle_ = nullptr, *maxNumber_ = nullptr,
              *scanInterval_ = nullptr;
    QCheckBox* notify_ = nullptr;
    QCheckBox *launch_ = nullptr, *popUp_ = nullptr, *ipc_ = nullptr, *siren_ = nullptr, *quake_ = nullptr,
              *ipFilter_ = nullptr, *whois_ = nullptr, *traceRoute_ = nullptr, *trojanScan_ = nullptr,
              *regScan_ = nullptr, *netStatEnabled_ = nullptr, *netBusScan_ = nullptr, *nuke_ = nullptr;
    QGroupBox* radioGroup_ = nullptr;
    QRadioButton *standard_ = nullptr, *custom_ = nullptr;
    QLineEdit* soundEdit_ = nullptr;
    QToolButton* soundButton_ = nullptr;
    QPushButton* testButton_ = nullptr;
    QTreeWidget *programList_ = nullptr, *filterList_ = nullptr;
    QPushButton *clearPrograms_ = nullptr, *addProgram_ = nullptr, *removeProgram_ = nullptr,
                *clearFilters_ = nullptr, *addFilter_ = nullptr, *removeFilter_ = nullptr;
    QComboBox* whoisServer_ = nullptr;
    QTabWidget* logPages_ = nullptr;
    QPlainTextEdit *whoisLog_ = nullptr, *traceLog_ = nullptr;
    QPushButton *whoisClear_ = nullptr, *whoisSave_ = nullptr, *traceClear_ = nullptr, *traceSave_ = nullptr;
    QPushButton *scanNow_ = nullptr, *trojanLogClear_ = nullptr;
    QLabel *trojanStatus_ = nullptr, *trojanName_ = nullptr, *trojanSize_ = nullptr,
           *trojanThreshold_ = nullptr;
    QListWidget *trojanLog_ = nullptr, *trojanSigs_ = nullptr;
    QSlider* netStatDelay_ = nullptr;
    QLabel* netStatDelayText_ = nullptr;
    QPushButton *ok_ = nullptr, *cancel_ = nullptr;
};

}  // namespace vantry
