// Halvern: keeps the real-time clock of a USB HID device right.
#include "app/halvern_win32_app.h"

#include <windows.h>

int WINAPI WinMain(HINSTANCE hInstance, HINSTANCE /*hPrevInstance*/, LPSTR /*lpCmdLine*/, int /*nShowCmd*/)
{
    // The tool takes no command line.
    halvern::app::CHalvernApp().InitInstance(hInstance);
    return 0;
}
