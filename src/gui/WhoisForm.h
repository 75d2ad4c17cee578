#pragma once
// The "Whois" window of the connection trees: a user's whois answer, read-only, scrolling.
#include <QDialog>
#include <string>
#include <vector>

class QPlainTextEdit;

namespace vantry {

class TWhoisForm final : public QDialog {
    Q_OBJECT
  public:
    TWhoisForm(const std::vector<std::string>& lines, QWidget* parent = nullptr);
    QPlainTextEdit& Text() const { return *text_; }

  private:
    QPlainTextEdit* text_ = nullptr;
};

}  // namespace vantry
