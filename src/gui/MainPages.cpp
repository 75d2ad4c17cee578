/*
 * Builds the tab widget and its pages, and hands back pointers to the widgets the window works
 * with later. Main and the two connection pages get their content here, the latter both through
 * TreePage. Net Utilities and Shares stay empty until TMainForm puts its own widgets in. Nothing
 * is connected and no model is set. All widgets descend from the given parent, which deletes them.
 */
#include "gui/MainPages.h"

#include <QGridLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QTabWidget>
#include <QTreeView>
#include <QVBoxLayout>

#include "gui/InfoPanelView.h"

namespace vantry {

namespace {

constexpr int kTreeIndentation = 19;

// Lays out a tree at the left, taking the spare width, and its information panel at the right. The
// tree and panel come back through the reference parameters. A null filter means no filter field
// is made; otherwise it receives the new one. The caller names the page and adds it as a tab.
QWidget* TreePage(QTabWidget& pages, const char* name, WhichTree which, QTreeView*& tree,
                  InfoPanelView*& info, QLineEdit** filter = nullptr) {
    auto* page = new QWidget(&pages);
    tree = new QTreeView(page);
    tree->setObjectName(QString::fromLatin1(name));
    tree->setIndentation(kTreeIndentation);
    // Lets the view take one row's height for all instead of measuring each, which matters with
    // thousands of nodes. It holds only while no row is taller than the others.
    tree->setUniformRowHeights(true);
    tree->setEditTriggers(QAbstractItemView::NoEditTriggers);
    tree->setContextMenuPolicy(Qt::CustomContextMenu);
    // A long file path keeps its file name in view.
    tree->setTextElideMode(Qt::ElideMiddle);
    info = new InfoPanelView(which, page);
    auto* layout = new QHBoxLayout(page);
    if (filter != nullptr) {
        *filter = new QLineEdit(page);
        (*filter)->setObjectName(QStringLiteral("FormerFilter"));
        (*filter)->setPlaceholderText(QStringLiteral("Filter by address, account, share or file"));
        (*filter)->setClearButtonEnabled(true);
        // The field sits above the tree only, not above the panel, so the column takes the stretch
        // the tree has in the other branch.
        auto* column = new QVBoxLayout;
        column->addWidget(*filter);
        column->addWidget(tree, 1);
        layout->addLayout(column, 1);
    } else {
        layout->addWidget(tree, 1);
    }
    auto* side = new QVBoxLayout;
    side->addWidget(info);
    // Takes the spare height, so the panel stays at the top.
    side->addStretch(1);
    layout->addLayout(side);
    return page;
}

}  // namespace

// The order of the addTab calls is the order of the tabs.
MainPages BuildMainPages(QWidget& parent) {
    MainPages p;
    p.Pages = new QTabWidget(&parent);
    p.Pages->setObjectName(QStringLiteral("PageControl"));

    p.Main = new QWidget(p.Pages);
    p.Main->setObjectName(QStringLiteral("MainPage"));
    auto* heading = new QLabel(QStringLiteral("Information"), p.Main);
    QFont bold = heading->font();
    bold.setBold(true);
    heading->setFont(bold);
    p.Log = new QPlainTextEdit(p.Main);
    p.Log->setObjectName(QStringLiteral("MainDisp"));
    p.Log->setReadOnly(true);
    // A bar that is always there keeps the text width constant, so lines do not wrap anew once the
    // log outgrows the view.
    p.Log->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
    p.LogSave = new QPushButton(QStringLiteral("&Save"), p.Main);
    p.LogSave->setObjectName(QStringLiteral("MainSave"));
    p.LogClear = new QPushButton(QStringLiteral("&Clear"), p.Main);
    p.LogClear->setObjectName(QStringLiteral("MainClear"));
    p.AddComputer = new QPushButton(QStringLiteral("&Add Computer"), p.Main);
    p.AddComputer->setObjectName(QStringLiteral("AddComputer"));
    auto* buttons = new QHBoxLayout;
    buttons->addWidget(p.LogSave);
    buttons->addWidget(p.LogClear);
    buttons->addStretch(1);
    buttons->addWidget(p.AddComputer);
    // The status lines: caption, the state, and a button to the options page that sets it.
    auto* status = new QGridLayout;
    // Adds one row and stores its label and button in the struct through the references. The
    // button's object name comes from the label's: "PortStatus" gives "PortStatusOptions". The
    // initial text stands until TMainForm::SetIndicator replaces it.
    const auto line = [&](int row, const char* caption, const char* name, const char* initial, QLabel*& value,
                          QPushButton*& options) {
        status->addWidget(new QLabel(QString::fromLatin1(caption), p.Main), row, 0);
        value = new QLabel(QString::fromLatin1(initial), p.Main);
        value->setObjectName(QString::fromLatin1(name));
        QFont strong = value->font();
        strong.setBold(true);
        value->setFont(strong);
        status->addWidget(value, row, 1);
        options = new QPushButton(QStringLiteral("Options..."), p.Main);
        options->setObjectName(QString::fromLatin1(name) + QStringLiteral("Options"));
        status->addWidget(options, row, 2);
    };
    line(0, "Trojan Scanner:", "TrojanScannerStatus", "Active", p.TrojanScannerStatus, p.TrojanOptions);
    line(1, "Net Status:", "PortStatus", "Active", p.NetStatus, p.NetStatusOptions);
    line(2, "AutoTrace/Whois:", "AutoTraceStatus", "Both", p.AutoTraceStatus, p.AutoTraceOptions);
    // Column 3 holds nothing and takes the spare width, which keeps columns 0 to 2 together at the
    // left.
    status->setColumnStretch(3, 1);
    auto* mainLayout = new QVBoxLayout(p.Main);
    mainLayout->addLayout(status);
    mainLayout->addWidget(heading);
    mainLayout->addWidget(p.Log, 1);
    mainLayout->addLayout(buttons);
    p.Pages->addTab(p.Main, QStringLiteral("Main"));

    // Filled by the trace-route and whois tools.
    p.NetUtilities = new QWidget(p.Pages);
    // Gets no layout here because TMainForm installs its own, and Qt refuses a second one on the
    // same widget.
    p.NetUtilities->setObjectName(QStringLiteral("NetUtilitiesPage"));
    p.Pages->addTab(p.NetUtilities, QStringLiteral("Net Utilities"));

    p.Current = TreePage(*p.Pages, "TreeViewCurrent", WhichTree::Current, p.CurrentTree, p.CurrentInfo);
    p.Current->setObjectName(QStringLiteral("CurrentPage"));
    p.Pages->addTab(p.Current, QStringLiteral("Current Share Connections"));
    p.Former =
        TreePage(*p.Pages, "TreeViewFormer", WhichTree::Former, p.FormerTree, p.FormerInfo, &p.FormerFilter);
    p.Former->setObjectName(QStringLiteral("FormerPage"));
    p.Pages->addTab(p.Former, QStringLiteral("Former Share Connections"));

    // The window puts the server list and its shares in, once the model they show exists.
    p.Shares = new QWidget(p.Pages);
    p.Shares->setObjectName(QStringLiteral("SharesPage"));
    // Needed even while empty: TMainForm adds its shares view through this page's layout(), which
    // would be null without it.
    auto* sharesLayout = new QVBoxLayout(p.Shares);
    sharesLayout->setContentsMargins(0, 0, 0, 0);
    p.Pages->addTab(p.Shares, QStringLiteral("Shares"));
    return p;
}

}  // namespace vantry
