#pragma once
// Modal message boxes. Tests pre-answer them and read what was shown.
#include <string>

namespace vantry {

enum class BoxKind { Information, Error, Warning, Question };
enum class BoxAnswer { Ok, Yes, No, Cancel };

class IMessageBox {
  public:
    virtual ~IMessageBox() = default;
    // Information, Error and Warning boxes have one OK button; Question boxes Yes and No.
    virtual BoxAnswer Show(BoxKind kind, const std::string& text) = 0;
};

}  // namespace vantry
