#include "gui/FileTypeIcons.h"

#include <QMimeDatabase>
#include <QMimeType>

#include "core/Server.h"  // completes the node objects the tree holds

namespace vantry {

namespace {

bool IsWindowsProgram(const QString& name) {
    const QString type = name.right(4).toLower();
    return type == QLatin1String(".exe") || type == QLatin1String(".com");
}

}  // namespace

QIcon FileTypeIcon(const std::string& path) {
    const QString name = QString::fromStdString(path);
    if (IsWindowsProgram(name))
        return QIcon::fromTheme(QStringLiteral("application-x-executable"));
    // By the name only: the file lies on the share, and the main thread must not wait for a disk.
    const QMimeType type = QMimeDatabase().mimeTypeForFile(name, QMimeDatabase::MatchExtension);
    if (!type.isValid() || type.isDefault())
        return {};
    QIcon icon = QIcon::fromTheme(type.iconName());
    if (icon.isNull())
        icon = QIcon::fromTheme(type.genericIconName());
    return icon;
}

QIcon FileTypeIcons::Icon(int image, int overlay) const {
    if (image >= kFirstFileImage) {
        const auto i = static_cast<std::size_t>(image - kFirstFileImage);
        return i < files_.size() ? files_[i] : QIcon();
    }
    return nodes_.Icon(image, overlay);
}

int FileTypeIcons::FileTypeImage(const std::string& path) {
    QIcon icon = FileTypeIcon(path);
    if (icon.isNull())
        return image::kFile;
    files_.push_back(std::move(icon));
    return Count() - 1;
}

}  // namespace vantry
