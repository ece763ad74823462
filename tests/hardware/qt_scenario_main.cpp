// Runs GoogleTest scenarios inside a Qt application on the offscreen
// platform, configured as the tool configures its own (names, font
// substitution).
#include "app/halvern_app.h"

#include <QApplication>

#include <gtest/gtest.h>

int main(int argc, char** argv)
{
    if (!qEnvironmentVariableIsSet("QT_QPA_PLATFORM")) {
        qputenv("QT_QPA_PLATFORM", "offscreen");
    }
    halvern::app::PrepareProcess();
    QApplication application(argc, argv);
    halvern::app::ConfigureApplication();
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
