#pragma once
// A password edit that shows every typed character as '#'.
#include <QLineEdit>

namespace vantry {

class TMaskEdit final : public QLineEdit {
    Q_OBJECT
  public:
    static constexpr char16_t kMask = u'#';

    explicit TMaskEdit(QWidget* parent = nullptr);
};

}  // namespace vantry
