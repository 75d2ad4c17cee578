#pragma once
// The "Net Utilities" page: the "TraceRoute" half (a host, "Resolve Hostnames", "Execute", the
// trace display and "Save") and the "WhoIs" half (a query, "Execute", the whois display, "Save"
// and "Change Server"). The displays show what the network tools write into their line lists.
#include <QString>
#include <QWidget>
#include <functional>
#include <string>

class QCheckBox;
class QLineEdit;
class QPlainTextEdit;
class QPushButton;

namespace vantry {

class IFileChooser;
class IMessageBox;
class LineList;
class NetTools;

// A line as a display shows it: a CR at its end dropped, other control characters escaped; bytes
// that are not UTF-8 taken as Latin-1.
QString DisplayLine(const std::string& line);

struct NetUtilitiesParts {
    NetTools& Tools;
    std::function<std::string()> WhoisServer;  // the whois server setting, as it stands now
    IFileChooser& Files;
    IMessageBox& Box;
    std::string Folder;                  // where the save dialogs start
    std::function<void()> ChangeServer;  // the options dialog on its "Preferences" page
};

class TNetUtilitiesPage final : public QWidget {
    Q_OBJECT
  public:
    TNetUtilitiesPage(NetUtilitiesParts parts, QWidget* parent = nullptr);
    ~TNetUtilitiesPage() override;

    void TRExecuteClick();
    void TRSaveClick();
    void WhoisExecuteClick();
    void WhoisSaveClick();
    void ChangeServerClick();
    // The manual whois look-up has ended.
    void ClearWhoisQuery();

    QLineEdit* TREdit = nullptr;
    QCheckBox* Resolve = nullptr;
    QPushButton* TRExecute = nullptr;
    QPlainTextEdit* TRDisp = nullptr;
    QPushButton* TRSave = nullptr;
    QLineEdit* WhoisEdit = nullptr;
    QPushButton* WhoisExecute = nullptr;
    QPlainTextEdit* WhoisDisp = nullptr;
    QPushButton* WhoisSave = nullptr;
    QPushButton* ChangeServer = nullptr;

  private:
    void Bind(LineList& list, QPlainTextEdit& display, int& listener);
    void Save(const LineList& log, const char* name);

    NetUtilitiesParts parts_;
    int traceListener_ = 0;
    int whoisListener_ = 0;
};

}  // namespace vantry
