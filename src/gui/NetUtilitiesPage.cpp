/*
 * Builds a page with a trace half and a whois half, each starting a tool and showing what it
 * writes. A click or Return hands the typed text to the tool, and the call brings nothing back to
 * the page: the output arrives through line lists owned elsewhere. The constructor copies each
 * display list into its text widget and registers a listener that keeps the copy current; the
 * destructor removes both, so the tools must outlive the page. Saving writes the separate log
 * lists, not the text on display.
 */
#include "gui/NetUtilitiesPage.h"

#include <QCheckBox>
#include <QFileInfo>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QStringDecoder>
#include <QVBoxLayout>

#include "core/Escape.h"
#include "guard/NetLogs.h"
#include "guard/NetTools.h"
#include "gui/FileChooser.h"
#include "platform/MessageBox.h"

namespace vantry {

// Only one CR is dropped, so "ab\r\r" still hands its first CR to the escaping. The bytes are
// decoded after escaping.
QString DisplayLine(const std::string& line) {
    std::string_view text(line);
    if (!text.empty() && text.back() == '\r')
        text.remove_suffix(1);
    const std::string escaped = EscapeControls(text);
    QStringDecoder utf8(QStringDecoder::Utf8);
    // fromRawData makes no copy, so the escaped string has to stay alive and unchanged until the
    // decoding is done.
    QString shown = utf8(QByteArray::fromRawData(escaped.data(), static_cast<qsizetype>(escaped.size())));
    // One bad sequence sends the whole line through Latin-1, not just the bad part. The byte E9
    // followed by "t" is not valid UTF-8, for example, and comes out as é instead of a replacement
    // mark.
    if (utf8.hasError())
        shown = QString::fromLatin1(escaped.data(), static_cast<qsizetype>(escaped.size()));
    return shown;
}

namespace {

QPlainTextEdit* Display(const char* name, QWidget* parent) {
    auto* edit = new QPlainTextEdit(parent);
    edit->setObjectName(QString::fromLatin1(name));
    edit->setReadOnly(true);
    edit->setLineWrapMode(QPlainTextEdit::NoWrap);
    return edit;
}

QPushButton* Button(const char* text, const char* name, QWidget* parent) {
    auto* button = new QPushButton(QString::fromLatin1(text), parent);
    button->setObjectName(QString::fromLatin1(name));
    return button;
}

}  // namespace

TNetUtilitiesPage::TNetUtilitiesPage(NetUtilitiesParts parts, QWidget* parent)
    : QWidget(parent), parts_(std::move(parts)) {
    auto* trace = new QGroupBox(QStringLiteral("TraceRoute"), this);
    trace->setObjectName(QStringLiteral("TraceRouteGroup"));
    TREdit = new QLineEdit(trace);
    TREdit->setObjectName(QStringLiteral("TREdit"));
    Resolve = new QCheckBox(QStringLiteral("Resolve Hostnames"), trace);
    Resolve->setObjectName(QStringLiteral("Resolve"));
    TRExecute = Button("Execute", "TRExecute", trace);
    TRDisp = Display("TRDisp", trace);
    TRSave = Button("Save", "TRSave", trace);
    auto* traceRow = new QHBoxLayout;
    traceRow->addWidget(TREdit, 1);
    traceRow->addWidget(TRExecute);
    auto* traceFoot = new QHBoxLayout;
    traceFoot->addStretch(1);
    traceFoot->addWidget(TRSave);
    auto* traceLayout = new QVBoxLayout(trace);
    traceLayout->addWidget(new QLabel(QStringLiteral("Hostname or IP to Trace:"), trace));
    traceLayout->addLayout(traceRow);
    traceLayout->addWidget(Resolve);
    traceLayout->addWidget(TRDisp, 1);
    traceLayout->addLayout(traceFoot);

    auto* whois = new QGroupBox(QStringLiteral("WhoIs"), this);
    whois->setObjectName(QStringLiteral("WhoIsGroup"));
    WhoisEdit = new QLineEdit(whois);
    WhoisEdit->setObjectName(QStringLiteral("WhoisEdit"));
    WhoisExecute = Button("Execute", "WhoisExecute", whois);
    WhoisDisp = Display("WhoisDisp", whois);
    WhoisSave = Button("Save", "WhoisSave", whois);
    ChangeServer = Button("Change Server", "ChangeServer", whois);
    auto* whoisRow = new QHBoxLayout;
    whoisRow->addWidget(WhoisEdit, 1);
    whoisRow->addWidget(WhoisExecute);
    auto* whoisFoot = new QHBoxLayout;
    whoisFoot->addWidget(ChangeServer);
    whoisFoot->addStretch(1);
    whoisFoot->addWidget(WhoisSave);
    auto* whoisLayout = new QVBoxLayout(whois);
    whoisLayout->addWidget(new QLabel(QStringLiteral("Hostname or IP to lookup:"), whois));
    whoisLayout->addLayout(whoisRow);
    whoisLayout->addWidget(WhoisDisp, 1);
    whoisLayout->addLayout(whoisFoot);

    auto* layout = new QHBoxLayout(this);
    layout->setContentsMargins(4, 4, 4, 4);
    layout->addWidget(trace, 1);
    layout->addWidget(whois, 1);

    connect(TRExecute, &QPushButton::clicked, this, [this] { TRExecuteClick(); });
    connect(TREdit, &QLineEdit::returnPressed, this, [this] { TRExecuteClick(); });
    connect(TRSave, &QPushButton::clicked, this, [this] { TRSaveClick(); });
    connect(WhoisExecute, &QPushButton::clicked, this, [this] { WhoisExecuteClick(); });
    connect(WhoisEdit, &QLineEdit::returnPressed, this, [this] { WhoisExecuteClick(); });
    connect(WhoisSave, &QPushButton::clicked, this, [this] { WhoisSaveClick(); });
    connect(ChangeServer, &QPushButton::clicked, this, [this] { ChangeServerClick(); });

    // The displays must exist by now, because Bind fills them at once. The constructor's parts was
    // moved from, so the lists are reached through parts_.
    Bind(parts_.Tools.Logs.TraceDisplay, *TRDisp, traceListener_);
    Bind(parts_.Tools.Logs.WhoisDisplay, *WhoisDisp, whoisListener_);
}

// This body runs before the base class deletes the child widgets. The listeners hold references to
// the displays, and a line written after that would otherwise go to a deleted widget.
TNetUtilitiesPage::~TNetUtilitiesPage() {
    parts_.Tools.Logs.TraceDisplay.RemoveListener(traceListener_);
    parts_.Tools.Logs.WhoisDisplay.RemoveListener(whoisListener_);
}

// Lines written before the page existed are shown by the first fill. The listener's number goes
// out through the reference, for the destructor to remove it.
void TNetUtilitiesPage::Bind(LineList& list, QPlainTextEdit& display, int& listener) {
    const auto fill = [&display](const LineList& l) {
        display.clear();
        for (const std::string& line : l.Lines())
            display.appendPlainText(DisplayLine(line));
    };
    fill(list);
    // The listener outlives this call, so it takes its own copy of fill; the display is held by
    // reference.
    listener = list.AddListener([&display, fill](const LineList& l, LineList::Change change) {
        // A new line at the end is added alone, which spares rebuilding a long text for each line
        // of output. Other changes refill the display, and so does an empty list, where back()
        // would have no line to return.
        if (change == LineList::Change::Appended && !l.Empty()) {
            display.appendPlainText(DisplayLine(l.Lines().back()));
        } else {
            fill(l);
        }
    });
}

void TNetUtilitiesPage::TRExecuteClick() {
    const std::string host = TREdit->text().toStdString();
    if (host.empty()) {
        TREdit->setFocus();
        return;
    }
    parts_.Tools.Trace.TRExecuteClick(host, Resolve->isChecked());
}

void TNetUtilitiesPage::WhoisExecuteClick() {
    const std::string query = WhoisEdit->text().toStdString();
    if (query.empty()) {
        WhoisEdit->setFocus();
        return;
    }
    // The server is asked for at each look-up, so a changed setting counts from the next one
    // without the page being told.
    parts_.Tools.Whois.ExecuteClick(query, parts_.WhoisServer ? parts_.WhoisServer() : std::string());
}

void TNetUtilitiesPage::ClearWhoisQuery() {
    WhoisEdit->clear();
}

void TNetUtilitiesPage::Save(const LineList& log, const char* name) {
    std::string path = parts_.Files.SaveFileName(parts_.Folder, name, "Log files (*.log)");
    if (path.empty())
        return;
    // Only the file's own name counts: "/tmp/a.b/trace" has no suffix despite the dot in its
    // folder and gets the default one, while "trace.txt" keeps what was typed.
    if (QFileInfo(QString::fromStdString(path)).suffix().isEmpty())
        path += std::string(".") + kLogSaveExtension;
    if (!log.SaveTo(path))
        parts_.Box.Show(BoxKind::Error, "Cannot write " + path + ".");
}

void TNetUtilitiesPage::TRSaveClick() {
    Save(parts_.Tools.Logs.TraceRouteLog, kTraceLogSaveName);
}

void TNetUtilitiesPage::WhoisSaveClick() {
    Save(parts_.Tools.Logs.WhoisLog, kWhoisLogSaveName);
}

void TNetUtilitiesPage::ChangeServerClick() {
    if (parts_.ChangeServer)
        parts_.ChangeServer();
}

}  // namespace vantry
