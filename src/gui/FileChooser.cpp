/*
 * Runs Qt's modal file dialogs over parent_ and returns the chosen path as a std::string, empty
 * when the user cancels. Saving and opening use Qt's static calls; choosing an executable needs a
 * dialog object with a filter model of its own.
 */
#include "gui/FileChooser.h"

#include <QFileDialog>
#include <QFileInfo>
#include <QFileSystemModel>
#include <QSortFilterProxyModel>

namespace vantry {

namespace {

// Folders (to walk through) and the files the user may run.
class ExecutableFilter final : public QSortFilterProxyModel {
  public:
    using QSortFilterProxyModel::QSortFilterProxyModel;

  protected:
    // Folders pass whether or not they hold an executable, or the user could not walk down to one.
    // With another source model every row passes.
    bool filterAcceptsRow(int row, const QModelIndex& parent) const override {
        const auto* files = qobject_cast<const QFileSystemModel*>(sourceModel());
        if (files == nullptr)
            return true;
        const QFileInfo info = files->fileInfo(files->index(row, 0, parent));
        return info.isDir() || (info.isFile() && info.isExecutable());
    }
};

}  // namespace

std::string QtFileChooser::SaveFileName(const std::string& folder, const std::string& name,
                                        const std::string& filter) {
    QString start = QString::fromStdString(folder);
    // Folder "/tmp" and name "a.log" preset "/tmp/a.log"; without a folder the name stands alone,
    // as a leading slash would point to the root.
    if (!name.empty())
        start = start.isEmpty() ? QString::fromStdString(name) : start + '/' + QString::fromStdString(name);
    return QFileDialog::getSaveFileName(parent_, QString(), start, QString::fromStdString(filter))
        .toStdString();
}

std::string QtFileChooser::OpenFileName(const std::string& filter) {
    return QFileDialog::getOpenFileName(parent_, QString(), QString(), QString::fromStdString(filter))
        .toStdString();
}

std::string QtFileChooser::OpenExecutable() {
    QFileDialog dialog(parent_);
    dialog.setFileMode(QFileDialog::ExistingFile);
    // The desktop's own dialog cannot be told to show executables only.
    dialog.setOption(QFileDialog::DontUseNativeDialog);
    // The dialog is the filter's parent and deletes it.
    dialog.setProxyModel(new ExecutableFilter(&dialog));
    if (dialog.exec() != QDialog::Accepted || dialog.selectedFiles().isEmpty())
        return {};
    const QFileInfo chosen(dialog.selectedFiles().front());
    // The filter only hides rows, while a name can also be typed, so the choice is checked again.
    if (!chosen.isFile() || !chosen.isExecutable())
        return {};
    return chosen.absoluteFilePath().toStdString();
}

}  // namespace vantry
