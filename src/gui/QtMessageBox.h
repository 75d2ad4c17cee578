#pragma once
// Modal message boxes over QMessageBox, on top of the main window.
//
// VANTRY_ANSWER_BOXES (for scripted runs of the real program, e.g. its tests) answers every box
// without showing it: the text goes to standard error, information, error and warning boxes are
// taken as OK, and a question as Yes when the value is "yes", else as No (a box that also offers
// Ignore: Ignore when the value is "ignore").
#include <string>

#include "platform/MessageBox.h"

class QString;
class QWidget;

namespace vantry {

// Tests: "yes", "no" or "ok" answer every box at once (the text goes to standard error); "open"
// shows each box and says on standard error that it is open.
inline constexpr const char* kAnswerBoxesVariable = "VANTRY_ANSWER_BOXES";

// The caption of a box without an application title of its own (before the window is there).
inline constexpr const char* kDefaultBoxTitle = "Vantry";

class QtMessageBox final : public IMessageBox {
  public:
    // parent: the window the boxes belong to (null: none). title: the application's title, which
    // the ticks change (null: kDefaultBoxTitle); read on the main thread as each box opens. It is
    // not Qt's display name: that would be appended to the title of every window. Neither is owned.
    explicit QtMessageBox(QWidget* parent, const std::string* title = nullptr)
        : parent_(parent), title_(title) {}

    BoxAnswer Show(BoxKind kind, const std::string& text) override;
    // The box's icon after its kind, the buttons as given; a carriage return in the text breaks
    // the line.
    BoxAnswer ShowWith(BoxKind kind, BoxButtons buttons, const std::string& text) override;

  private:
    QString Title() const;

    QWidget* parent_;
    const std::string* title_;
};

}  // namespace vantry
