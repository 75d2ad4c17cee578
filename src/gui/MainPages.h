#pragma once
// The pages of the main window: "Main" with the main log, the button that adds a computer and
// three status lines with their "Options..." buttons,
// "Net Utilities", the two connection trees each beside its information panel, and "Shares".
class QLabel;
class QLineEdit;
class QPlainTextEdit;
class QPushButton;
class QTabWidget;
class QTreeView;
class QWidget;

namespace vantry {

class InfoPanelView;

struct MainPages {
    QTabWidget* Pages = nullptr;
    QWidget* Main = nullptr;
    QWidget* NetUtilities = nullptr;
    QWidget* Current = nullptr;
    QWidget* Former = nullptr;
    QWidget* Shares = nullptr;
    QPlainTextEdit* Log = nullptr;
    QPushButton* LogSave = nullptr;
    QPushButton* LogClear = nullptr;
    QPushButton* AddComputer = nullptr;
    // "Trojan Scanner:", "Net Status:", "AutoTrace/Whois:": the text beside each and its button.
    QLabel* TrojanScannerStatus = nullptr;
    QLabel* NetStatus = nullptr;  // PortStatus
    QLabel* AutoTraceStatus = nullptr;
    QPushButton* TrojanOptions = nullptr;
    QPushButton* NetStatusOptions = nullptr;
    QPushButton* AutoTraceOptions = nullptr;
    QTreeView* CurrentTree = nullptr;
    QTreeView* FormerTree = nullptr;
    QLineEdit* FormerFilter = nullptr;  // over the former connections
    InfoPanelView* CurrentInfo = nullptr;
    InfoPanelView* FormerInfo = nullptr;
};

// Builds the tab widget with every page, as a child of parent.
MainPages BuildMainPages(QWidget& parent);

}  // namespace vantry
