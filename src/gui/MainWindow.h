#pragma once
// The main window: the main log and the two connection trees on pages of a tab widget, a status
// bar of three panels, and the refresh timer that drives the ticks. It owns the connection model
// and the refresh cycle; the program's facilities (sound, clock, dispatcher) come from outside.
#include <QMainWindow>
#include <QTimer>
#include <memory>

#include "core/InfoPanel.h"
#include "core/Model.h"
#include "core/RefreshCycle.h"
#include "gui/QtMainView.h"
#include "gui/QtMessageBox.h"
#include "gui/TreeModel.h"
#include "platform/Log.h"

class QPlainTextEdit;
class QTabWidget;
class QTreeView;

namespace vantry {

class Dispatcher;
class IClock;
class ISound;

// The main log page: each line with the time of day in front.
class MainLog final : public ILog {
  public:
    MainLog(QPlainTextEdit& edit, IClock& clock) : edit_(edit), clock_(clock) {}
    // Any thread; lines from other threads are appended on the window's thread.
    void Line(const std::string& text) override;

  private:
    QPlainTextEdit& edit_;
    IClock& clock_;
};

struct MainFormFacilities {
    ISound& Sound;
    IClock& Clock;
    Dispatcher& Dispatch;  // made on this thread; must outlive the window
};

class TMainForm final : public QMainWindow {
    Q_OBJECT
  public:
    static constexpr int kRefreshIntervalMs = 1000;

    explicit TMainForm(MainFormFacilities facilities, QWidget* parent = nullptr);
    ~TMainForm() override;

    ConnectionModel& Model() { return *model_; }
    RefreshCycle& Cycle() { return *cycle_; }
    TickSettings& Settings() { return settings_; }
    ILog& Log() { return *log_; }
    QtMainView& View() { return *view_; }
    QTabWidget& Pages() { return *pages_; }
    QTreeView& CurrentTree() { return *currentTree_; }
    QTreeView& FormerTree() { return *formerTree_; }
    QPlainTextEdit& LogEdit() { return *logEdit_; }
    const QTimer& RefreshTimer() const { return refreshTimer_; }

  protected:
    void showEvent(QShowEvent* event) override;

  private:
    QWidget* MakeTreePage(QTreeView*& view, const char* name);
    void Bind(QTreeView& view, TreeModel& model, NodeTree& tree);
    void FirstTick();

    Dispatcher& dispatch_;
    DrawnNodeIcons icons_;
    QTimer refreshTimer_;
    QTabWidget* pages_ = nullptr;
    QPlainTextEdit* logEdit_ = nullptr;
    QTreeView* currentTree_ = nullptr;
    QTreeView* formerTree_ = nullptr;
    std::unique_ptr<QtMainView> view_;
    QtMessageBox box_{this};
    std::unique_ptr<MainLog> log_;
    TickSettings settings_;
    std::unique_ptr<ConnectionModel> model_;
    std::unique_ptr<InfoPanels> panels_;
    std::unique_ptr<RefreshCycle> cycle_;
    // After the model: they stop listening to its trees before the trees go.
    std::unique_ptr<TreeModel> currentModel_, formerModel_;
    bool shown_ = false;
};

}  // namespace vantry
