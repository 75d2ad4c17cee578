#pragma once
// The main log on the "Main" page: one line an event, the time of day in angle brackets in front.
#include <QStringList>
#include <functional>
#include <string>

#include "platform/Clock.h"
#include "platform/Log.h"

class QPlainTextEdit;

namespace vantry {

class MainLog final : public ILog {
  public:
    // timeText: the locale's long time of a stamp. None of them is owned.
    MainLog(QPlainTextEdit& edit, IClock& clock, std::function<std::string(TimeStamp)> timeText)
        : edit_(edit), clock_(clock), timeText_(std::move(timeText)) {}

    // Disp. Any thread; lines from other threads are appended on the window's thread.
    void Line(const std::string& text) override;

    QStringList Lines() const;
    void Clear();
    // Every line, CR LF after each, replacing the file. False when it cannot be written.
    bool SaveTo(const std::string& path) const;

  private:
    QPlainTextEdit& edit_;
    IClock& clock_;
    std::function<std::string(TimeStamp)> timeText_;
};

}  // namespace vantry
