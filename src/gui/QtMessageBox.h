#pragma once
// Modal message boxes over QMessageBox, on top of the main window.
#include "platform/MessageBox.h"

class QWidget;

namespace vantry {

class QtMessageBox final : public IMessageBox {
  public:
    // parent: the window the boxes belong to (null: none); not owned.
    explicit QtMessageBox(QWidget* parent) : parent_(parent) {}

    BoxAnswer Show(BoxKind kind, const std::string& text) override;

  private:
    QWidget* parent_;
};

}  // namespace vantry
