// The window's Win32 view under wine: the dialog made from the program's own
// resource template, driven and read through Win32 calls only (texts, clicks,
// rectangles, fonts, menus, messages), over a simulated HID device, the real
// worker thread and the real window logic.
#include "app/dialog_template.h"
#include "app/halvern_win32_dlg.h"
#include "app/resource.h"
#include "platform/hid_interface_path.h"
#include "platform/local_time.h"
#include "protocol/commands.h"
#include "protocol/sync_outcome.h"
#include "sim_hid_backend.h"
#include "skip_wait.h"
#include "worker_waits.h"

#include <windows.h>

#include <dbt.h>
#include <gtest/gtest.h>

#include <atomic>
#include <cwchar>
#include <chrono>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

namespace halvern::app {
namespace {

using namespace std::chrono_literals;

constexpr platform::LocalTime kShownTime{2024, 3, 4, 7, 9, 3, 7, 45};  // a Thursday
constexpr const wchar_t* kShownTimeText = L"2024-03-07 09:03:07-045";
const std::wstring kClockPath = platform::HidInterfacePath({0x0C45, 0x800B, 3, "0003&0C45&800B.0004"});

bool HasDisplay()
{
    return GetEnvironmentVariableW(L"DISPLAY", nullptr, 0) > 0;
}

std::wstring WindowText(HWND window)
{
    wchar_t text[512] = {};
    GetWindowTextW(window, text, 512);
    return text;
}

// A WM_DEVICECHANGE record for a device interface, as the system sends it.
std::vector<unsigned char> InterfaceRecord(const std::wstring& path)
{
    const std::size_t size =
        offsetof(DEV_BROADCAST_DEVICEINTERFACE_W, dbcc_name) + (path.size() + 1) * sizeof(wchar_t);
    std::vector<unsigned char> bytes(std::max(size, sizeof(DEV_BROADCAST_DEVICEINTERFACE_W)));
    auto* record = reinterpret_cast<DEV_BROADCAST_DEVICEINTERFACE_W*>(bytes.data());
    record->dbcc_size = static_cast<DWORD>(size);
    record->dbcc_devicetype = DBT_DEVTYP_DEVICEINTERFACE;
    path.copy(record->dbcc_name, path.size());
    return bytes;
}

struct ControlRect {
    int id;
    RECT units;  // left, top, width, height in dialog units
};

// The template's controls in template order.
const ControlRect kTemplate[] = {
    {HALVERN_IDC_LOGO, {HALVERN_RECT_LOGO}},
    {HALVERN_IDC_CONTENT_GROUP, {HALVERN_RECT_CONTENT_GROUP}},
    {HALVERN_IDC_VID_LABEL, {HALVERN_RECT_VID_LABEL}},
    {HALVERN_IDC_PID_LABEL, {HALVERN_RECT_PID_LABEL}},
    {HALVERN_IDC_VID_EDIT, {HALVERN_RECT_VID_EDIT}},
    {HALVERN_IDC_PID_EDIT, {HALVERN_RECT_PID_EDIT}},
    {HALVERN_IDC_START, {HALVERN_RECT_START}},
    {HALVERN_IDC_STATUS, {HALVERN_RECT_STATUS}},
    {HALVERN_IDC_CLOCK, {HALVERN_RECT_CLOCK}},
    {HALVERN_IDC_MODEL_NAME_LABEL, {HALVERN_RECT_MODEL_NAME_LABEL}},
    {HALVERN_IDC_MODEL_VERSION_LABEL, {HALVERN_RECT_MODEL_VERSION_LABEL}},
    {HALVERN_IDC_MODEL_NAME, {HALVERN_RECT_MODEL_NAME}},
    {HALVERN_IDC_MODEL_VERSION, {HALVERN_RECT_MODEL_VERSION}},
};

class Win32DialogTest : public ::testing::Test {
protected:
    static constexpr std::chrono::milliseconds kTestPause{2};

    void SetUp() override
    {
        if (!HasDisplay()) {
            GTEST_SKIP() << "no X display for wine's windows: Xvfb is not installed (Debian package xvfb)";
        }
        Open();
    }
    void TearDown() override { m_dialog.reset(); }

    void Open()
    {
        DialogServices services;
        services.pManager = m_manager.get();
        services.localTime = [] { return kShownTime; };
        services.sync.settleDelay = 1ms;
        services.sync.alignToSecond = false;
        services.sync.workerIntervalMs = static_cast<std::uint32_t>(kTestPause.count());
        services.workerWait = m_workerWaits.Hook();
        m_dialog = std::make_unique<CHalvernDlg>(GetModuleHandleW(nullptr), services);
        m_hWnd = m_dialog->Create();
        ASSERT_NE(m_hWnd, nullptr);
    }

    // Serves the window's messages until `done` holds; false after the timeout.
    bool PumpUntil(const std::function<bool()>& done, std::chrono::milliseconds timeout = 10s)
    {
        const auto end = std::chrono::steady_clock::now() + timeout;
        while (!done()) {
            if (std::chrono::steady_clock::now() > end) {
                return false;
            }
            MSG msg;
            while (PeekMessageW(&msg, nullptr, 0, 0, PM_REMOVE)) {
                if (!IsWindow(m_hWnd) || !IsDialogMessageW(m_hWnd, &msg)) {
                    TranslateMessage(&msg);
                    DispatchMessageW(&msg);
                }
            }
            MsgWaitForMultipleObjects(0, nullptr, FALSE, 5, QS_ALLINPUT);
        }
        return true;
    }
    // The worker has served everything queued so far, and the window has
    // shown what those jobs posted.
    bool WaitIdle()
    {
        const std::size_t mark = m_workerWaits.Mark();
        const bool idle = PumpUntil([this, mark] { return m_workerWaits.IdleSince(mark); });
        PumpUntil([] { return false; }, 20ms);
        return idle;
    }

    HWND Item(int id) const { return GetDlgItem(m_hWnd, id); }
    std::wstring Text(int id) const { return WindowText(Item(id)); }
    void Click(int id) { SendMessageW(Item(id), BM_CLICK, 0, 0); }
    LRESULT SendDeviceChange(WPARAM event, const std::wstring& path)
    {
        std::vector<unsigned char> record = InterfaceRecord(path);
        return SendMessageW(m_hWnd, WM_DEVICECHANGE, event, reinterpret_cast<LPARAM>(record.data()));
    }
    void PlugClock()
    {
        sim::SimInterface clock;
        clock.path = "clock";
        m_backend->Plug(clock);
    }
    // A template rectangle in pixels: the dialog manager maps the position
    // and the size each on its own.
    RECT InDialogUnits(RECT units) const
    {
        MapDialogRect(m_hWnd, &units);
        return {units.left, units.top, units.left + units.right, units.top + units.bottom};
    }
    RECT ClientRectOf(HWND child) const
    {
        RECT r;
        GetWindowRect(child, &r);
        MapWindowPoints(nullptr, m_hWnd, reinterpret_cast<POINT*>(&r), 2);
        return r;
    }

    std::shared_ptr<sim::SimHidBackend> m_backend = std::make_shared<sim::SimHidBackend>();
    std::unique_ptr<device::CHidManager> m_manager =
        std::make_unique<device::CHidManager>(m_backend, halvern::test::SkipWait);
    test::WorkerWaits m_workerWaits{kTestPause};
    std::unique_ptr<CHalvernDlg> m_dialog;
    HWND m_hWnd = nullptr;
};

TEST_F(Win32DialogTest, OpensWithTheTemplatesTextsAndTheDefaultIds)
{
    EXPECT_EQ(WindowText(m_hWnd), L"Varnel Horavane");
    EXPECT_EQ(Text(IDC_VID_EDIT), L"0C45");
    EXPECT_EQ(Text(IDC_PID_EDIT), L"800B");
    EXPECT_FALSE(IsWindowEnabled(Item(IDC_VID_EDIT)));
    EXPECT_FALSE(IsWindowEnabled(Item(IDC_PID_EDIT)));
    EXPECT_EQ(Text(IDC_START), L"START");
    EXPECT_EQ(Text(IDC_STATUS), L"Disconnected");
    EXPECT_EQ(Text(IDC_MODEL_NAME), L"");
    EXPECT_EQ(Text(IDC_MODEL_VERSION), L"");
    EXPECT_EQ(Text(IDC_CONTENT_GROUP), L"Content");
    EXPECT_EQ(Text(IDC_VID_LABEL), L"VID:");
    EXPECT_EQ(Text(IDC_PID_LABEL), L"PID:");
    EXPECT_EQ(Text(IDC_MODEL_NAME_LABEL), L"Model Name:");
    EXPECT_EQ(Text(IDC_MODEL_VERSION_LABEL), L"Model Version:");
    // The clock line shows the local time from the first tick of its timer.
    EXPECT_TRUE(PumpUntil([this] { return Text(IDC_CLOCK) == kShownTimeText; }, 2s)) << Text(IDC_CLOCK).size();
}

TEST_F(Win32DialogTest, ControlsSitAtTheirTemplateRectanglesInTemplateOrder)
{
    RECT client;
    GetClientRect(m_hWnd, &client);
    const RECT size = InDialogUnits({HALVERN_DIALOG_RECT});
    EXPECT_EQ(client.right, size.right);
    EXPECT_EQ(client.bottom, size.bottom);

    HWND child = GetWindow(m_hWnd, GW_CHILD);
    for (const ControlRect& control : kTemplate) {
        SCOPED_TRACE(control.id);
        ASSERT_NE(child, nullptr);
        EXPECT_EQ(GetDlgCtrlID(child), control.id);
        if (control.id == IDC_MODEL_VERSION_LABEL || control.id == IDC_STATUS || control.id == IDC_CLOCK) {
            child = GetWindow(child, GW_HWNDNEXT);
            continue;  // moved so that their texts show whole: below
        }
        const RECT expected = InDialogUnits(control.units);
        const RECT actual = ClientRectOf(child);
        EXPECT_EQ(actual.left, expected.left);
        EXPECT_EQ(actual.top, expected.top);
        EXPECT_EQ(actual.right, expected.right);
        EXPECT_EQ(actual.bottom, expected.bottom);
        child = GetWindow(child, GW_HWNDNEXT);
    }
    EXPECT_EQ(child, nullptr);
}

// How wide `text` is in the font of `control`.
int TextWidth(HWND control, const wchar_t* text)
{
    HDC dc = GetDC(control);
    const HGDIOBJ previous = SelectObject(dc, reinterpret_cast<HFONT>(SendMessageW(control, WM_GETFONT, 0, 0)));
    SIZE extent{};
    GetTextExtentPoint32W(dc, text, static_cast<int>(wcslen(text)), &extent);
    SelectObject(dc, previous);
    ReleaseDC(control, dc);
    return extent.cx;
}

TEST_F(Win32DialogTest, TheVersionLabelAndTheStatusLineShowTheirTextsWhole)
{
    const RECT label = ClientRectOf(Item(IDC_MODEL_VERSION_LABEL));
    const RECT field = ClientRectOf(Item(IDC_MODEL_VERSION));
    const RECT group = ClientRectOf(Item(IDC_CONTENT_GROUP));
    EXPECT_LE(label.right, field.left);
    EXPECT_GT(label.left, group.left);
    EXPECT_GE(label.right - label.left, TextWidth(Item(IDC_MODEL_VERSION_LABEL), L"Model Version:"));
    const RECT labelTemplate = InDialogUnits({HALVERN_RECT_MODEL_VERSION_LABEL});
    EXPECT_EQ(label.top, labelTemplate.top);

    const RECT status = ClientRectOf(Item(IDC_STATUS));
    const RECT statusTemplate = InDialogUnits({HALVERN_RECT_STATUS});
    EXPECT_GE(status.right - status.left, TextWidth(Item(IDC_STATUS), protocol::kStatusTimeCorrectionFailed));
    EXPECT_NEAR(status.left + status.right, statusTemplate.left + statusTemplate.right, 2);
    EXPECT_EQ(status.top, statusTemplate.top);
    const RECT clock = ClientRectOf(Item(IDC_CLOCK));
    const RECT clockTemplate = InDialogUnits({HALVERN_RECT_CLOCK});
    EXPECT_EQ(clock.left, clockTemplate.left);
    EXPECT_EQ(clock.right, clockTemplate.right);
    EXPECT_GE(clock.bottom, clockTemplate.bottom);
}

TEST_F(Win32DialogTest, IsATopmostFixedSizeDialogCentredInTheWorkArea)
{
    const LONG_PTR style = GetWindowLongPtrW(m_hWnd, GWL_STYLE);
    const LONG_PTR exStyle = GetWindowLongPtrW(m_hWnd, GWL_EXSTYLE);
    EXPECT_TRUE(exStyle & WS_EX_TOPMOST);
    EXPECT_TRUE(exStyle & WS_EX_APPWINDOW);
    EXPECT_TRUE(style & WS_SYSMENU);
    EXPECT_FALSE(style & (WS_THICKFRAME | WS_MINIMIZEBOX | WS_MAXIMIZEBOX));
    RECT window;
    GetWindowRect(m_hWnd, &window);
    RECT work;
    SystemParametersInfoW(SPI_GETWORKAREA, 0, &work, 0);
    EXPECT_NEAR((window.left + window.right) / 2, (work.left + work.right) / 2, 1);
    EXPECT_NEAR((window.top + window.bottom) / 2, (work.top + work.bottom) / 2, 1);

    // Tab stops: the four fields and the button; the button is not the default.
    for (const int id : {IDC_VID_EDIT, IDC_PID_EDIT, IDC_START, IDC_MODEL_NAME, IDC_MODEL_VERSION}) {
        EXPECT_TRUE(GetWindowLongPtrW(Item(id), GWL_STYLE) & WS_TABSTOP) << id;
    }
    EXPECT_FALSE(GetWindowLongPtrW(Item(IDC_START), GWL_STYLE) & BS_DEFPUSHBUTTON);
    for (const int id : {IDC_MODEL_NAME, IDC_MODEL_VERSION}) {
        EXPECT_TRUE(GetWindowLongPtrW(Item(id), GWL_STYLE) & ES_READONLY) << id;
    }
    EXPECT_FALSE(GetWindowLongPtrW(Item(IDC_VID_EDIT), GWL_STYLE) & ES_READONLY);
}

TEST_F(Win32DialogTest, FieldsAndLinesUseTheEditFontAt15PointsAndTheRestTheDialogFont)
{
    HDC screen = GetDC(nullptr);
    const int height = -MulDiv(GetDeviceCaps(screen, LOGPIXELSY), 150, 720);
    const std::wstring face = EditFontFace(screen);
    ReleaseDC(nullptr, screen);
    for (const int id : {IDC_VID_EDIT, IDC_PID_EDIT, IDC_MODEL_NAME, IDC_MODEL_VERSION, IDC_CLOCK, IDC_STATUS}) {
        SCOPED_TRACE(id);
        const auto font = reinterpret_cast<HFONT>(SendMessageW(Item(id), WM_GETFONT, 0, 0));
        LOGFONTW described{};
        ASSERT_NE(GetObjectW(font, sizeof described, &described), 0);
        EXPECT_EQ(described.lfHeight, height);
        EXPECT_EQ(std::wstring(described.lfFaceName), face);
    }
    const auto dialogFont = reinterpret_cast<HFONT>(SendMessageW(m_hWnd, WM_GETFONT, 0, 0));
    for (const int id : {IDC_VID_LABEL, IDC_START, IDC_CONTENT_GROUP, IDC_MODEL_NAME_LABEL}) {
        EXPECT_EQ(reinterpret_cast<HFONT>(SendMessageW(Item(id), WM_GETFONT, 0, 0)), dialogFont) << id;
    }
}

TEST_F(Win32DialogTest, StartTakesTheFieldsAsTheFilterAndStopFreesThem)
{
    ASSERT_TRUE(WaitIdle());
    Click(IDC_START);
    EXPECT_EQ(Text(IDC_START), L"STOP");
    EXPECT_FALSE(IsWindowEnabled(Item(IDC_VID_EDIT)));
    EXPECT_EQ(Text(IDC_STATUS), L"Disconnected");
    EXPECT_EQ(m_manager->StoredFilter().ids, (platform::UsbIds{0x0C45, 0x800B}));

    Click(IDC_START);
    EXPECT_EQ(Text(IDC_START), L"START");
    EXPECT_TRUE(IsWindowEnabled(Item(IDC_VID_EDIT)));
    EXPECT_TRUE(IsWindowEnabled(Item(IDC_PID_EDIT)));

    // Typed in lower case, with a prefix: the numbers are what count; the
    // fields keep what was typed.
    SetDlgItemTextW(m_hWnd, IDC_VID_EDIT, L"0x1a2b");
    SetDlgItemTextW(m_hWnd, IDC_PID_EDIT, L"3c4d");
    Click(IDC_START);
    EXPECT_EQ(m_manager->StoredFilter().ids, (platform::UsbIds{0x1A2B, 0x3C4D}));
    EXPECT_EQ(Text(IDC_VID_EDIT), L"0x1a2b");
}

TEST_F(Win32DialogTest, AnArrivalOfTheClocksInterfaceSetsItAndItsRemovalShowsDisconnected)
{
    ASSERT_TRUE(WaitIdle());  // the opening request found no filter yet
    PlugClock();
    // Before START nothing is matched.
    SendDeviceChange(DBT_DEVICEARRIVAL, kClockPath);
    ASSERT_TRUE(WaitIdle());
    EXPECT_TRUE(m_backend->SentReports("clock").empty());

    Click(IDC_START);
    // Another interface of the device, and a record of another kind, queue nothing.
    std::wstring otherInterface = kClockPath;
    otherInterface.replace(otherInterface.find(L"MI_03"), 5, L"MI_00");
    SendDeviceChange(DBT_DEVICEARRIVAL, otherInterface);
    DEV_BROADCAST_HDR volume{sizeof(DEV_BROADCAST_HDR), DBT_DEVTYP_VOLUME, 0};
    EXPECT_EQ(SendMessageW(m_hWnd, WM_DEVICECHANGE, DBT_DEVICEARRIVAL, reinterpret_cast<LPARAM>(&volume)), 0);
    ASSERT_TRUE(WaitIdle());
    EXPECT_TRUE(m_backend->SentReports("clock").empty());

    // The path in lower case, as enumeration writes it.
    std::wstring lower = kClockPath;
    for (wchar_t& c : lower) {
        c = static_cast<wchar_t>(towlower(c));
    }
    EXPECT_EQ(SendDeviceChange(DBT_DEVICEARRIVAL, lower), 0);
    ASSERT_TRUE(PumpUntil([this] { return Text(IDC_STATUS) == protocol::kStatusTimeCorrected; }));
    EXPECT_EQ(Text(IDC_MODEL_NAME), L"Sim Clock");
    EXPECT_EQ(Text(IDC_MODEL_VERSION), protocol::FormatModelVersion(0x0105));
    ASSERT_TRUE(WaitIdle());
    EXPECT_EQ(m_backend->SentReports("clock").size() % 4, 0U);
    EXPECT_FALSE(m_backend->SentReports("clock").empty());

    m_backend->Unplug("clock");
    SendDeviceChange(DBT_DEVICEREMOVECOMPLETE, kClockPath);
    EXPECT_EQ(Text(IDC_STATUS), L"Disconnected");
    EXPECT_EQ(Text(IDC_MODEL_NAME), L"Sim Clock");  // kept until a device is found again
}

TEST_F(Win32DialogTest, WhileStartedASetSystemTimeAResumeOrAnHourSynchronisesAgain)
{
    ASSERT_TRUE(WaitIdle());
    PlugClock();
    std::size_t mark = m_workerWaits.Mark();
    SendMessageW(m_hWnd, WM_TIMECHANGE, 0, 0);
    ASSERT_TRUE(WaitIdle());
    EXPECT_EQ(m_workerWaits.JobsSince(mark), 0) << "before START";

    Click(IDC_START);
    const struct {
        const char* what;
        UINT message;
        WPARAM wParam;
    } changes[] = {
        {"time set", WM_TIMECHANGE, 0},
        {"resumed", WM_POWERBROADCAST, PBT_APMRESUMEAUTOMATIC},
        {"an hour passed", WM_TIMER, kResyncTimerId},
    };
    for (const auto& change : changes) {
        mark = m_workerWaits.Mark();
        SendMessageW(m_hWnd, change.message, change.wParam, 0);
        ASSERT_TRUE(WaitIdle());
        EXPECT_EQ(m_workerWaits.JobsSince(mark), 1) << change.what;
    }
    EXPECT_EQ(Text(IDC_STATUS), protocol::kStatusTimeCorrected);

    Click(IDC_START);  // STOP
    mark = m_workerWaits.Mark();
    SendMessageW(m_hWnd, WM_TIMECHANGE, 0, 0);
    ASSERT_TRUE(WaitIdle());
    EXPECT_EQ(m_workerWaits.JobsSince(mark), 0) << "after STOP";
}

TEST_F(Win32DialogTest, TheSystemMenuItemOpensTheAboutBoxFromItsTemplate)
{
    HMENU menu = GetSystemMenu(m_hWnd, FALSE);
    ASSERT_NE(menu, nullptr);
    const int count = GetMenuItemCount(menu);
    ASSERT_GE(count, 2);
    EXPECT_EQ(GetMenuItemID(menu, count - 1), IDM_ABOUTBOX);
    wchar_t item[64] = {};
    GetMenuStringW(menu, static_cast<UINT>(count - 1), item, 64, MF_BYPOSITION);
    EXPECT_EQ(std::wstring(item), L"关于 Halvern(&A)...");
    MENUITEMINFOW separator{};
    separator.cbSize = sizeof separator;
    separator.fMask = MIIM_FTYPE;
    GetMenuItemInfoW(menu, static_cast<UINT>(count - 2), TRUE, &separator);
    EXPECT_TRUE(separator.fType & MFT_SEPARATOR);

    // The About box runs modally on this thread; a helper reads it and ends it.
    struct Seen {
        bool found = false;
        bool ownerDisabled = false;
        bool iconShown = false;
        HWND owner = nullptr;
        std::vector<std::wstring> texts;
    } seen;
    std::thread reader([&seen, main = m_hWnd] {
        HWND about = nullptr;
        for (int i = 0; i < 1000 && about == nullptr; ++i) {
            about = FindWindowW(L"#32770", L"关于 Halvern");
            std::this_thread::sleep_for(5ms);
        }
        if (about == nullptr) {
            return;
        }
        seen.found = true;
        seen.owner = GetWindow(about, GW_OWNER);
        seen.ownerDisabled = !IsWindowEnabled(main);
        // First the icon, then the texts.
        HWND icon = GetWindow(about, GW_CHILD);
        seen.iconShown = (GetWindowLongPtrW(icon, GWL_STYLE) & SS_TYPEMASK) == SS_ICON &&
                         SendMessageW(icon, STM_GETICON, 0, 0) != 0;
        for (HWND child = GetWindow(icon, GW_HWNDNEXT); child != nullptr; child = GetWindow(child, GW_HWNDNEXT)) {
            seen.texts.push_back(WindowText(child));
        }
        PostMessageW(about, WM_COMMAND, IDOK, 0);
    });
    SendMessageW(m_hWnd, WM_SYSCOMMAND, IDM_ABOUTBOX | 0x3, 0);  // the low four bits do not matter
    reader.join();
    ASSERT_TRUE(seen.found);
    EXPECT_EQ(seen.owner, m_hWnd);
    EXPECT_TRUE(seen.ownerDisabled);
    EXPECT_TRUE(seen.iconShown);
    EXPECT_EQ(seen.texts,
              (std::vector<std::wstring>{L"Halvern，1.0 版", L"Keeps your device's clock right.", L"确定"}));
    EXPECT_TRUE(IsWindowEnabled(m_hWnd));
}

TEST_F(Win32DialogTest, OnlyTheClockTimerSetsTheClockLine)
{
    SetDlgItemTextW(m_hWnd, IDC_CLOCK, L"unchanged");
    SendMessageW(m_hWnd, WM_TIMER, 7, 0);
    EXPECT_EQ(Text(IDC_CLOCK), L"unchanged");
    SendMessageW(m_hWnd, WM_TIMER, kClockTimerId, 0);
    EXPECT_EQ(Text(IDC_CLOCK), kShownTimeText);
}

// A key goes through the dialog manager as the message loop hands it over,
// with the focus where the user put it. Handed over at once, so that no
// other window on the display (another test's) can take the focus between.
void PressKey(HWND dialog, HWND focus, WPARAM key)
{
    SendMessageW(dialog, WM_NEXTDLGCTL, reinterpret_cast<WPARAM>(focus), TRUE);
    MSG down{focus, WM_KEYDOWN, key, 0, 0, {0, 0}};
    IsDialogMessageW(dialog, &down);
}

TEST_F(Win32DialogTest, EnterInAnEnabledIdFieldEndsTheWindowAndOnAButtonPressesIt)
{
    Click(IDC_START);
    Click(IDC_START);  // STOP: the fields can be edited
    PressKey(m_hWnd, Item(IDC_START), VK_RETURN);
    EXPECT_EQ(Text(IDC_START), L"STOP");
    ASSERT_TRUE(IsWindow(m_hWnd));
    Click(IDC_START);

    PressKey(m_hWnd, Item(IDC_VID_EDIT), VK_RETURN);
    EXPECT_FALSE(IsWindow(m_hWnd));
}

TEST_F(Win32DialogTest, EscapeEndsTheWindow)
{
    PressKey(m_hWnd, Item(IDC_PID_EDIT), VK_ESCAPE);
    EXPECT_FALSE(IsWindow(m_hWnd));
}

}  // namespace
}  // namespace halvern::app
