#pragma once
// The file dialogs of the windows; tests answer them without a window.
#include <string>

class QWidget;

namespace vantry {

class IFileChooser {
  public:
    virtual ~IFileChooser() = default;
    // Asks where to save. folder and name preset the dialog (empty: none); filter is Qt's form
    // ("Log Files (*.log)", empty: none). The chosen path, or empty when cancelled.
    virtual std::string SaveFileName(const std::string& folder, const std::string& name,
                                     const std::string& filter) = 0;
    // Asks for an existing file in an existing folder; filter as above. Empty when cancelled.
    virtual std::string OpenFileName(const std::string& /*filter*/) { return {}; }
    // Asks for an existing executable file (the folders and the files the user may run).
    virtual std::string OpenExecutable() { return {}; }
};

class QtFileChooser final : public IFileChooser {
  public:
    // parent: the window the dialogs belong to; not owned.
    explicit QtFileChooser(QWidget* parent) : parent_(parent) {}

    std::string SaveFileName(const std::string& folder, const std::string& name,
                             const std::string& filter) override;
    std::string OpenFileName(const std::string& filter) override;
    std::string OpenExecutable() override;

  private:
    QWidget* parent_;
};

}  // namespace vantry
