// The tool's one window on Windows: a dialog from the resource template
// IDD_HALVERN_DIALOG (halvern.rc), with the running local clock, the vendor
// and product id fields, START/STOP, the status line and the model name and
// version of the device found last. It is also the background worker that
// runs the time synchronisation, and it hears of HID interfaces that arrive
// and go through RegisterDeviceNotificationW and WM_DEVICECHANGE.
// What it decides is CWindowLogic's (app/window_logic.h): the dialog
// procedure hands each event to it and applies what comes back.
#pragma once

#include "app/window_core.h"
#include "app/window_logic.h"
#include "device/hid_manager.h"
#include "platform/local_time.h"
#include "worker/thread_basic.h"

#include <windows.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <memory>
#include <string>
#include <type_traits>

namespace halvern::app {

// The id of the timer that asks for the hourly synchronisation against the
// device's own drift while started, and its period.
inline constexpr UINT_PTR kResyncTimerId = 101;
inline constexpr std::chrono::hours kResyncInterval{1};

// What the window takes from its surroundings; the defaults are the real
// ones. The device manager is the caller's.
struct DialogServices {
    device::CHidManager* pManager = nullptr;
    platform::LocalTimeSource localTime = platform::GetLocalTime;
    SyncSettings sync;
    // How the worker and its jobs wait; empty: real waits on the stop event.
    worker::StopWait workerWait;
};

struct FontDeleter {
    void operator()(HFONT font) const { DeleteObject(font); }
};
using FontPtr = std::unique_ptr<std::remove_pointer_t<HFONT>, FontDeleter>;

struct DeviceNotifyDeleter {
    void operator()(HDEVNOTIFY handle) const { UnregisterDeviceNotification(handle); }
};
using DeviceNotifyPtr = std::unique_ptr<std::remove_pointer_t<HDEVNOTIFY>, DeviceNotifyDeleter>;

// The face the edit fields and the two lines are drawn in: "宋体" where the
// system has it, else the face that stands in for it on Linux desktops, else
// "宋体" all the same (the font mapper then picks the nearest).
std::wstring EditFontFace(HDC screen);

class CHalvernDlg final : public CWindowCore {
public:
    CHalvernDlg(HINSTANCE hInstance, DialogServices services);
    ~CHalvernDlg();
    CHalvernDlg(const CHalvernDlg&) = delete;
    CHalvernDlg& operator=(const CHalvernDlg&) = delete;

    // Runs the window modally; returns when it has ended (IDOK, IDCANCEL,
    // or -1 when it could not be made).
    INT_PTR DoModal();
    // Makes the window without running it (the caller's message loop
    // serves it); null when it could not be made. OK and Cancel destroy it.
    HWND Create();
    HWND Window() const { return m_hWnd.load(); }

private:
    static INT_PTR CALLBACK DialogProc(HWND hWnd, UINT message, WPARAM wParam, LPARAM lParam);
    INT_PTR OnMessage(UINT message, WPARAM wParam, LPARAM lParam);

    BOOL OnInitDialog();
    void AddAboutItem();
    void CreateFonts();
    void PlaceControls();
    void RegisterHidNotification();
    void OnBnClickedStart();
    void OnTimer(UINT_PTR nIDEvent);
    void OnSysCommand(WPARAM nID);
    void OnPaint();
    BOOL OnDeviceChange(WPARAM nEventType, LPARAM dwData);
    void OnTimeChange(platform::TimeChange change);
    // OK or Cancel: stops the worker (waiting at most about a second), then
    // ends the window. Texts the job sets afterwards are dropped.
    void EndWindow(INT_PTR result);

    void Show(const ViewChange& change) override;
    void WatchTimeChanges(bool watch) override;
    void WakeForJobEvents() override;
    std::wstring ItemText(int id) const;

    HINSTANCE m_hInstance;
    std::atomic<HWND> m_hWnd{nullptr};
    bool m_bModal = false;
    bool m_bWatchingTimeChanges = false;
    HICON m_hAppIcon = nullptr;  // shared: never destroyed
    FontPtr m_fontStatic;
    FontPtr m_fontEdit;
    DeviceNotifyPtr m_hDeviceNotify;
};

// The About box, from its template IDD_ABOUTBOX, run modally over `owner`.
void RunAboutBox(HINSTANCE hInstance, HWND owner);

}  // namespace halvern::app
