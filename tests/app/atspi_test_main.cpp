// Runs GoogleTest cases inside a Qt application on a real X server with the
// desktop's accessibility bus, as a screen reader sees it; run_with_atspi.sh
// provides both. Ends with status 1 when accessibility never comes on.
#include <QAccessible>
#include <QApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <cstdio>

int main(int argc, char** argv)
{
    QTemporaryDir home;
    QDir().mkpath(home.path() + QStringLiteral("/config"));
    qputenv("QT_QPA_PLATFORM", "xcb");
    qputenv("XDG_CONFIG_HOME", (home.path() + QStringLiteral("/config")).toLocal8Bit());
    // Accessibility on without a screen reader running, as it is with one.
    qputenv("QT_LINUX_ACCESSIBILITY_ALWAYS_ON", "1");

    QApplication application(argc, argv);
    QElapsedTimer waited;
    waited.start();
    while (!QAccessible::isActive() && waited.elapsed() < 10000) {
        QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
    }
    if (!QAccessible::isActive()) {
        std::fprintf(stderr, "accessibility did not come on: no accessibility bus?\n");
        return 1;
    }
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
