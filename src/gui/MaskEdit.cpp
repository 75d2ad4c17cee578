#include "gui/MaskEdit.h"

#include <QProxyStyle>

namespace vantry {

namespace {

// QLineEdit takes its mask character from the style, so the edit gets a style of its own that
// answers '#' and never shows the last typed character in clear.
class MaskStyle final : public QProxyStyle {
  public:
    int styleHint(StyleHint hint, const QStyleOption* option, const QWidget* widget,
                  QStyleHintReturn* returnData) const override {
        if (hint == SH_LineEdit_PasswordCharacter)
            return TMaskEdit::kMask;
        if (hint == SH_LineEdit_PasswordMaskDelay)
            return 0;
        return QProxyStyle::styleHint(hint, option, widget, returnData);
    }
};

}  // namespace

TMaskEdit::TMaskEdit(QWidget* parent) : QLineEdit(parent) {
    // The widget does not own its style; as a child the style goes with it.
    auto* style = new MaskStyle;
    style->setParent(this);
    setStyle(style);
    setEchoMode(Password);
}

}  // namespace vantry
