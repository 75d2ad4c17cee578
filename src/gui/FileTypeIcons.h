#pragma once
// The node image list of both trees: the node pictures (images 0 to 4), the two overlay pictures
// (images 5 and 6), then one image appended for every file node, showing its file type.
#include <QIcon>
#include <string>
#include <vector>

#include "gui/TreeModel.h"

namespace vantry {

class FileTypeIcons final : public NodeIcons {
  public:
    static constexpr int kOverlayImages = 2;
    // The first image a file node can get.
    static constexpr int kFirstFileImage = image::kFile + 1 + kOverlayImages;

    QIcon Icon(int image, int overlay) const override;

    // The image of a file path: a new image with the icon of its type (the icon theme's picture of
    // its MIME type; the theme's executable icon for .exe and .com files), or image::kFile when
    // the theme has none.
    int FileTypeImage(const std::string& path);
    // How many images the list holds.
    int Count() const { return kFirstFileImage + static_cast<int>(files_.size()); }

  private:
    DrawnNodeIcons nodes_;
    std::vector<QIcon> files_;
};

// The icon of a file's type, or a null icon.
QIcon FileTypeIcon(const std::string& path);

}  // namespace vantry
