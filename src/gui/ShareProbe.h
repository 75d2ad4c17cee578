#pragma once
// The look at this computer's share list that each activation of the main window makes: Samba
// may still be starting, so a failed look is made again, a second apart, a bounded number of
// times, from a timer: the window goes on handling events meanwhile.
#include <QObject>
#include <QTimer>
#include <functional>

namespace vantry {

class ShareProbe final : public QObject {
    Q_OBJECT
  public:
    static constexpr int kRetries = 10;
    static constexpr int kRetryMs = 1000;

    enum class Outcome { Failed, Listed };

    // look: one look at the share list (its listing released again). busy: while it says so, a
    // look waits for the next turn of the timer without counting as one.
    ShareProbe(std::function<Outcome()> look, std::function<bool()> busy, QObject* parent = nullptr);

    // One look now; while they fail, up to kRetries more from the timer. A probe under way
    // starts afresh.
    void Start();
    void Stop();
    // A look is still to come.
    bool Pending() const { return timer_.isActive(); }
    // Looks made since the last Start().
    int Looks() const { return looks_; }
    int RetryInterval() const { return retryMs_; }
    // Tests wait less.
    void SetRetryInterval(int ms) { retryMs_ = ms; }

  private:
    void Look();

    std::function<Outcome()> look_;
    std::function<bool()> busy_;
    QTimer timer_;
    int retryMs_ = kRetryMs;
    int looks_ = 0;
};

}  // namespace vantry
