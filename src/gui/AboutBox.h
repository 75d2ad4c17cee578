#pragma once
// The about box: product name and version, what it runs on, how to reach its maker, and a ticker
// line that types the program's name out and away again while the box is open.
#include <QDialog>
#include <QTimer>

#include "Version.h"
#include "gui/Ticker.h"

class QLabel;

namespace vantry {

inline constexpr const char* kAboutCaption = "[^] About";
inline constexpr const char* kAboutProduct = "Vantry v" VANTRY_VERSION;
inline constexpr const char* kAboutPlatform = "For Linux computers that share folders through Samba";
inline constexpr const char* kAboutTickerText = "Vantry v" VANTRY_VERSION_SHORT;
inline constexpr const char* kAboutWebAddress = "https://vantry.example.org/";
inline constexpr int kAboutTickerMs = 200;

class TAboutForm final : public QDialog {
    Q_OBJECT
  public:
    explicit TAboutForm(QWidget* parent = nullptr);

    QLabel& Ticker() { return *ticker_; }
    const QTimer& TickerTimer() const { return timer_; }

  protected:
    void showEvent(QShowEvent* event) override;
    void hideEvent(QHideEvent* event) override;

  private:
    void TickerTimerTimer();

    TickerText text_{kAboutTickerText};
    QTimer timer_;
    QLabel* ticker_ = nullptr;
};

}  // namespace vantry
