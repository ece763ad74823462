// The real Windows window against a simulated clock device, for trying the
// tool without the hardware: press START, and a moment later the device
// "arrives" (as WM_DEVICECHANGE, with the record Windows sends), is
// synchronised, and goes away again a few seconds later.
#include "app/halvern_win32_dlg.h"
#include "app/resource.h"
#include "sim_hid_backend.h"

#include <windows.h>

#include <dbt.h>

#include <chrono>
#include <memory>
#include <string>
#include <vector>

namespace {

using namespace std::chrono_literals;

constexpr const char* kDevicePath = "demo-clock";
const std::wstring kInterfacePath =
    L"\\\\?\\HID#VID_0C45&PID_800B&MI_03#7&1a2b3c&0&0000#{4d1e55b2-f16f-11cf-88cb-001111000030}";
constexpr UINT kTickMs = 100;
constexpr int kTicksToPlugIn = 8;   // 800 ms after START
constexpr int kTicksToUnplug = 60;  // 6 s after the plug-in

struct Demo {
    std::shared_ptr<halvern::sim::SimHidBackend> backend;
    halvern::app::CHalvernDlg* dialog = nullptr;
    int ticksStarted = 0;  // ticks since START; 0 while stopped
    bool plugged = false;
};
Demo* g_demo = nullptr;  // the one demo, for the timer's callback

void SendDeviceChange(HWND window, WPARAM event)
{
    const std::size_t size =
        offsetof(DEV_BROADCAST_DEVICEINTERFACE_W, dbcc_name) + (kInterfacePath.size() + 1) * sizeof(wchar_t);
    std::vector<unsigned char> bytes(size);
    auto* record = reinterpret_cast<DEV_BROADCAST_DEVICEINTERFACE_W*>(bytes.data());
    record->dbcc_size = static_cast<DWORD>(size);
    record->dbcc_devicetype = DBT_DEVTYP_DEVICEINTERFACE;
    kInterfacePath.copy(record->dbcc_name, kInterfacePath.size());
    SendMessageW(window, WM_DEVICECHANGE, event, reinterpret_cast<LPARAM>(bytes.data()));
}

bool Started(HWND window)
{
    wchar_t text[16] = {};
    GetDlgItemTextW(window, halvern::app::IDC_START, text, 16);
    return std::wstring(text) == L"STOP";
}

// Runs inside the window's modal loop, every kTickMs.
void CALLBACK OnTick(HWND /*hWnd*/, UINT /*message*/, UINT_PTR /*id*/, DWORD /*time*/)
{
    Demo& demo = *g_demo;
    const HWND window = demo.dialog->Window();
    if (window == nullptr) {
        return;
    }
    if (!Started(window)) {
        demo.ticksStarted = 0;
        return;
    }
    ++demo.ticksStarted;
    if (!demo.plugged && demo.ticksStarted == kTicksToPlugIn) {
        halvern::sim::SimInterface clock;
        clock.path = kDevicePath;
        clock.product = L"Demo Desk Clock";
        clock.releaseNumber = 0x0105;
        demo.backend->Plug(clock);
        demo.plugged = true;
        SendDeviceChange(window, DBT_DEVICEARRIVAL);
    } else if (demo.plugged && demo.ticksStarted == kTicksToPlugIn + kTicksToUnplug) {
        demo.backend->Unplug(kDevicePath);
        demo.plugged = false;
        SendDeviceChange(window, DBT_DEVICEREMOVECOMPLETE);
    }
}

}  // namespace

int WINAPI WinMain(HINSTANCE hInstance, HINSTANCE /*hPrevInstance*/, LPSTR /*lpCmdLine*/, int /*nShowCmd*/)
{
    SetProcessDPIAware();
    Demo demo;
    demo.backend = std::make_shared<halvern::sim::SimHidBackend>();
    halvern::device::CHidManager manager(demo.backend);
    halvern::app::DialogServices services;
    services.pManager = &manager;
    halvern::app::CHalvernDlg dialog(hInstance, services);
    demo.dialog = &dialog;
    g_demo = &demo;
    const UINT_PTR timer = SetTimer(nullptr, 0, kTickMs, OnTick);
    dialog.DoModal();
    KillTimer(nullptr, timer);
    g_demo = nullptr;
    return 0;
}
