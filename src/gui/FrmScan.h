#pragma once
// The trojan scan's progress window (TScanFrm): a small tool window without border buttons,
// centred on the screen, with a status line and a second line. One is made for each scan and
// goes when the scan ends.
#include <QPointer>
#include <QWidget>

#include "guard/TrojanCheck.h"

class QLabel;

namespace vantry {

inline constexpr const char* kScanFormCaption = "Vantry Scanning for trojans...";
inline constexpr int kScanHoldMs = 5000;

class TScanFrm final : public QWidget {
    Q_OBJECT
  public:
    explicit TScanFrm(QWidget* parent = nullptr);

    QLabel& Status() const { return *status_; }
    QLabel& Detail() const { return *detail_; }

  private:
    QLabel* status_;
    QLabel* detail_;
};

// The scanner's hook: a TScanFrm per scan, shown when the scan is visible.
class QtScanProgress final : public IScanProgress {
  public:
    void Open(bool visible) override;
    void SetStatus(const std::string& text) override;
    void SetDetail(const std::string& text) override;
    // One pass of the pending window messages, then the pause; the program takes no input
    // meanwhile.
    void Hold() override;
    void Close() override;

    // The window of the scan running now, if any.
    TScanFrm* Window() const { return form_; }
    // The pause at the end of a shown scan (tests shorten it).
    void SetHoldMs(int ms) { holdMs_ = ms; }

  private:
    QPointer<TScanFrm> form_;
    int holdMs_ = kScanHoldMs;
};

}  // namespace vantry
