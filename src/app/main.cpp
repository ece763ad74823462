// Halvern: keeps the real-time clock of a USB HID device right.
#include "app/halvern_app.h"

int main(int argc, char* argv[])
{
    // The tool takes no command line; Qt's own options still apply.
    return halvern::app::RunWithApplication(argc, argv, [] { halvern::app::CHalvernApp().InitInstance(); });
}
