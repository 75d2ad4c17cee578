// The node image list: node pictures first, then one new image a file node, showing its type
// from the icon theme. A theme of our own keeps the test independent of what the machine has.
#include <gtest/gtest.h>

#include <QIcon>
#include <QImage>
#include <filesystem>
#include <fstream>
#include <string>

#include "core/NodeTree.h"
#include "core/Server.h"  // completes the node objects the tree holds
#include "gui/FileTypeIcons.h"
#include "gui/GuiFakes.h"

namespace vantry::test {
namespace {

class FileTypeIconsTest : public testing::Test {
  protected:
    void SetUp() override {
        const std::string dir = theme / "vtest";
        std::filesystem::create_directories(dir + "/16x16/mimetypes");
        std::ofstream(dir + "/index.theme") << "[Icon Theme]\nName=vtest\nDirectories=16x16/mimetypes\n\n"
                                               "[16x16/mimetypes]\nSize=16\nContext=MimeTypes\nType=Fixed\n";
        for (const char* name : {"text-plain", "application-x-executable", "image-png"}) {
            QImage image(16, 16, QImage::Format_ARGB32);
            image.fill(Qt::blue);
            ASSERT_TRUE(image.save(QString::fromStdString(dir + "/16x16/mimetypes/" + name + ".png")));
        }
        savedPaths = QIcon::themeSearchPaths();
        savedName = QIcon::themeName();
        savedFallback = QIcon::fallbackThemeName();
        QIcon::setThemeSearchPaths({QString::fromStdString(theme.Path())});
        QIcon::setThemeName(QStringLiteral("vtest"));
        QIcon::setFallbackThemeName(QStringLiteral("vtest"));
    }
    void TearDown() override {
        QIcon::setThemeSearchPaths(savedPaths);
        QIcon::setThemeName(savedName);
        QIcon::setFallbackThemeName(savedFallback);
    }

    TempFolder theme;
    QStringList savedPaths;
    QString savedName, savedFallback;
    FileTypeIcons icons;
};

TEST_F(FileTypeIconsTest, EveryFileWithAKnownTypeAppendsAnImageOfItsOwn) {
    const int first = icons.FileTypeImage("/srv/docs/readme.txt");
    const int second = icons.FileTypeImage("/srv/docs/notes.txt");
    EXPECT_EQ(first, FileTypeIcons::kFirstFileImage);
    EXPECT_EQ(second, first + 1);
    EXPECT_EQ(icons.Count(), second + 1);
    EXPECT_EQ(icons.Icon(first, image::kOverlayNone).name(), "text-plain");
    EXPECT_EQ(icons.Icon(second, image::kOverlayNone).name(), "text-plain");
}

TEST_F(FileTypeIconsTest, TypesMapToTheirThemePictures) {
    struct Case {
        const char* path;
        const char* icon;  // nullptr: no picture, the plain file image
    };
    const Case cases[] = {
        {"/srv/docs/photo.PNG", "image-png"},
        // Programs for the old desktop system show as executables, whatever the database says.
        {"/srv/apps/setup.exe", "application-x-executable"},
        {"/srv/apps/COMMAND.COM", "application-x-executable"},
        // A type the theme has no picture for, and no type at all.
        {"/srv/docs/sheet.ods", nullptr},
        {"/srv/docs/no-extension", nullptr},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.path);
        const int count = icons.Count();
        const int image = icons.FileTypeImage(c.path);
        if (c.icon == nullptr) {
            EXPECT_EQ(image, image::kFile);
            EXPECT_EQ(icons.Count(), count);
        } else {
            EXPECT_EQ(image, count);
            EXPECT_EQ(icons.Icon(image, image::kOverlayNone).name(), c.icon);
        }
    }
}

TEST_F(FileTypeIconsTest, NodePicturesStayWhereTheTreesExpectThem) {
    for (int i = image::kComputer; i <= image::kFile; ++i) {
        SCOPED_TRACE(i);
        EXPECT_FALSE(icons.Icon(i, image::kOverlayNone).isNull());
    }
    EXPECT_TRUE(icons.Icon(icons.Count(), image::kOverlayNone).isNull());
}

}  // namespace
}  // namespace vantry::test
