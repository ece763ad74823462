// Halvern: keeps the real-time clock of a USB HID device right.
#include "app/halvern_app.h"

#include <QApplication>

#include <cstdio>

int main(int argc, char* argv[])
{
    if (const auto reason = halvern::app::MissingDisplayReason()) {
        std::fprintf(stderr, "%s\n", qPrintable(*reason));
        return 1;
    }
    halvern::app::PrepareProcess();
    // The tool takes no command line; Qt's own options still apply.
    QApplication application(argc, argv);
    halvern::app::CHalvernApp().InitInstance();
    return 0;
}
