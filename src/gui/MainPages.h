#pragma once
// The pages of the main window: "Main" with the main log and the button that adds a computer,
// "Net Utilities", the two connection trees each beside its information panel, and "Shares".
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
    QTreeView* CurrentTree = nullptr;
    QTreeView* FormerTree = nullptr;
    InfoPanelView* CurrentInfo = nullptr;
    InfoPanelView* FormerInfo = nullptr;
};

// Builds the tab widget with every page, as a child of parent.
MainPages BuildMainPages(QWidget& parent);

}  // namespace vantry
