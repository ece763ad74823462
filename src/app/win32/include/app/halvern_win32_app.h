// Start-up of the window on Windows: the common controls, the restart
// registration and DPI awareness, then the main window, run modally; when
// it has ended, the tool ends.
#pragma once

#include <windows.h>

namespace halvern::app {

class CHalvernApp {
public:
    // Always false: there is no message loop after the window's.
    bool InitInstance(HINSTANCE hInstance);
};

}  // namespace halvern::app
