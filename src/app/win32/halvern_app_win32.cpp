#include "app/halvern_win32_app.h"

#include "app/halvern_win32_dlg.h"
#include "device/hid_manager.h"

#include <commctrl.h>

namespace halvern::app {

bool CHalvernApp::InitInstance(HINSTANCE hInstance)
{
    INITCOMMONCONTROLSEX controls{};
    controls.dwSize = sizeof controls;
    controls.dwICC = ICC_WIN95_CLASSES;
    InitCommonControlsEx(&controls);
    // The system may start the tool again after an update or a failure
    // has ended it.
    RegisterApplicationRestart(nullptr, 0);
    SetProcessDPIAware();
    {
        // The process's device manager, on the system's HID back end; it
        // outlives the window and its worker.
        static device::CHidManager manager(device::MakeSystemHidBackend());
        DialogServices services;
        services.pManager = &manager;
        CHalvernDlg dialog(hInstance, services);
        dialog.DoModal();  // its outcome changes nothing
    }
    return false;
}

}  // namespace halvern::app
