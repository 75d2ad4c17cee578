#pragma once
// Modal message boxes. Tests pre-answer them and read what was shown.
#include <string>

namespace vantry {

enum class BoxKind { Information, Error, Warning, Question };
enum class BoxAnswer { Ok, Yes, No, Cancel, Ignore };
// The buttons of a box that asks (the scanner's warnings ask with Yes and No, or Yes, No and
// Ignore).
enum class BoxButtons { Ok, YesNo, YesNoIgnore };

class IMessageBox {
  public:
    virtual ~IMessageBox() = default;
    // Information, Error and Warning boxes have one OK button; Question boxes Yes and No.
    virtual BoxAnswer Show(BoxKind kind, const std::string& text) = 0;
    // A box of any kind with the buttons given. A box closed without a button answers Cancel
    // (no choice made: nothing is changed, the question comes again). Where a box offers no
    // such choice: a question whose No also counts as no choice made.
    virtual BoxAnswer ShowWith(BoxKind kind, BoxButtons buttons, const std::string& text) {
        if (buttons == BoxButtons::Ok)
            return Show(kind, text);
        return Show(BoxKind::Question, text) == BoxAnswer::Yes ? BoxAnswer::Yes : BoxAnswer::Cancel;
    }
};

}  // namespace vantry
