#pragma once
// Modal message boxes over QMessageBox, on top of the main window.
//
// VANTRY_ANSWER_BOXES (for scripted runs of the real program, e.g. its tests) answers every box
// without showing it: the text goes to standard error, information, error and warning boxes are
// taken as OK, and a question as Yes when the value is "yes", else as No (a box that also offers
// Ignore: Ignore when the value is "ignore").
#include <string>

#include "platform/MessageBox.h"

class QWidget;

namespace vantry {

// Tests: "yes", "no" or "ok" answer every box at once (the text goes to standard error); "open"
// shows each box and says on standard error that it is open.
inline constexpr const char* kAnswerBoxesVariable = "VANTRY_ANSWER_BOXES";

// The application's title, the caption of every box ("Vantry" until the ticks set it). Main thread.
// Not Qt's display name: that would be appended to the title of every window.
void SetApplicationTitle(const std::string& title);
const std::string& ApplicationTitle();

class QtMessageBox final : public IMessageBox {
  public:
    // parent: the window the boxes belong to (null: none); not owned.
    explicit QtMessageBox(QWidget* parent) : parent_(parent) {}

    BoxAnswer Show(BoxKind kind, const std::string& text) override;
    // The box's icon after its kind, the buttons as given; a carriage return in the text breaks
    // the line.
    BoxAnswer ShowWith(BoxKind kind, BoxButtons buttons, const std::string& text) override;

  private:
    QWidget* parent_;
};

}  // namespace vantry
