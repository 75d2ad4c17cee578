// The main of the window tests: one QApplication for all of them. Without a display the platform
// is offscreen; the listing run at test discovery has no other environment to go by.
#include <gtest/gtest.h>

#include <QApplication>

#if defined(__SANITIZE_THREAD__)
// Qt and libdbus are not built with ThreadSanitizer, so the locking inside them is invisible and
// their own worker threads look racy. A race with such a frame on either side goes unreported;
// all others still count.
extern "C" const char* __tsan_default_suppressions() {
    return "race:libQt6Core.so\n"
           "race:libQt6Gui.so\n"
           "race:libQt6Widgets.so\n"
           "race:libQt6DBus.so\n"
           "race:libdbus-1.so\n";
}
#endif

int main(int argc, char* argv[]) {
    if (!qEnvironmentVariableIsSet("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    testing::InitGoogleTest(&argc, argv);
    QApplication app(argc, argv);
    return RUN_ALL_TESTS();
}
