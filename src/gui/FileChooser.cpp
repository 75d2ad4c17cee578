#include "gui/FileChooser.h"

#include <QFileDialog>

namespace vantry {

std::string QtFileChooser::SaveFileName(const std::string& folder, const std::string& name,
                                        const std::string& filter) {
    QString start = QString::fromStdString(folder);
    if (!name.empty())
        start = start.isEmpty() ? QString::fromStdString(name) : start + '/' + QString::fromStdString(name);
    return QFileDialog::getSaveFileName(parent_, QString(), start, QString::fromStdString(filter))
        .toStdString();
}

}  // namespace vantry
