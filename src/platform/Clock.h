#pragma once
// The one clock of the program. Time stamps are days since 1899-12-30 00:00 local time, the
// fraction being the time of day; 0 means "not set".

namespace vantry {

using TimeStamp = double;

constexpr double kSecond = 1.0 / 86400.0;

class IClock {
  public:
    virtual ~IClock() = default;
    virtual TimeStamp Now() = 0;
};

// Local wall-clock time from the system.
class SystemClock final : public IClock {
  public:
    TimeStamp Now() override;
};

// A clock the tests set and advance by hand.
class FakeClock final : public IClock {
  public:
    explicit FakeClock(TimeStamp start = 46000.5) : now_(start) {}
    TimeStamp Now() override { return now_; }
    void Set(TimeStamp t) { now_ = t; }
    void AdvanceSeconds(double s) { now_ += s * kSecond; }

  private:
    TimeStamp now_;
};

}  // namespace vantry
