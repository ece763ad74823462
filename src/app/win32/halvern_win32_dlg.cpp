#include "app/halvern_win32_dlg.h"

#include "app/device_broadcast.h"
#include "app/dialog_layout.h"
#include "app/resource.h"
#include "platform/guarded_call.h"
#include "platform/utf8.h"

#include <dbt.h>

#include <algorithm>
#include <cwchar>
#include <utility>
#include <variant>

namespace halvern::app {
namespace {

// The worker has posted job events for the window's thread.
constexpr UINT kJobEventsMessage = WM_APP + 1;

// The HID device-interface class, {4D1E55B2-F16F-11CF-88CB-001111000030}.
constexpr GUID kHidInterfaceClass{0x4D1E55B2, 0xF16F, 0x11CF, {0x88, 0xCB, 0x00, 0x11, 0x11, 0x00, 0x00, 0x30}};

int ControlId(Control control)
{
    switch (control) {
    case Control::VendorId: return IDC_VID_EDIT;
    case Control::ProductId: return IDC_PID_EDIT;
    case Control::StartButton: return IDC_START;
    case Control::Status: return IDC_STATUS;
    case Control::Clock: return IDC_CLOCK;
    case Control::ModelName: return IDC_MODEL_NAME;
    case Control::ModelVersion: return IDC_MODEL_VERSION;
    }
    return 0;
}

int CALLBACK NoteFaceFound(const LOGFONTW* /*font*/, const TEXTMETRICW* /*metrics*/, DWORD /*type*/, LPARAM found)
{
    *reinterpret_cast<bool*>(found) = true;
    return 0;  // one is enough
}

bool FaceExists(HDC screen, const std::wstring& face)
{
    LOGFONTW wanted{};
    wanted.lfCharSet = DEFAULT_CHARSET;
    if (face.size() >= LF_FACESIZE) {
        return false;
    }
    face.copy(wanted.lfFaceName, face.size());
    bool found = false;
    EnumFontFamiliesExW(screen, &wanted, NoteFaceFound, reinterpret_cast<LPARAM>(&found), 0);
    return found;
}

// A child's rectangle in its dialog's client coordinates.
DialogRect ChildRect(HWND dialog, HWND child)
{
    RECT r;
    GetWindowRect(child, &r);
    MapWindowPoints(nullptr, dialog, reinterpret_cast<POINT*>(&r), 2);
    return {r.left, r.top, r.right - r.left, r.bottom - r.top};
}

void MoveChild(HWND child, const DialogRect& r)
{
    MoveWindow(child, r.x, r.y, r.width, r.height, TRUE);
}

struct TextSize {
    int width = 0;
    int lineHeight = 0;
};

// How much room `text` takes in `font`.
TextSize MeasureText(HWND window, HFONT font, const wchar_t* text)
{
    HDC dc = GetDC(window);
    const HGDIOBJ previous = SelectObject(dc, font);
    SIZE extent{};
    GetTextExtentPoint32W(dc, text, static_cast<int>(wcslen(text)), &extent);
    TEXTMETRICW metrics{};
    GetTextMetricsW(dc, &metrics);
    SelectObject(dc, previous);
    ReleaseDC(window, dc);
    return {extent.cx, metrics.tmHeight};
}

INT_PTR CALLBACK AboutProc(HWND hWnd, UINT message, WPARAM wParam, LPARAM /*lParam*/)
{
    switch (message) {
    case WM_INITDIALOG: return TRUE;
    case WM_COMMAND:
        if (LOWORD(wParam) == IDOK || LOWORD(wParam) == IDCANCEL) {
            EndDialog(hWnd, LOWORD(wParam));
            return TRUE;
        }
        return FALSE;
    default: return FALSE;
    }
}

}  // namespace

std::wstring EditFontFace(HDC screen)
{
    const std::wstring wanted = platform::WideOfUtf8(kEditFontFace);
    const std::wstring fallback = platform::WideOfUtf8(kEditFontFallbackFace);
    if (!FaceExists(screen, wanted) && FaceExists(screen, fallback)) {
        return fallback;
    }
    return wanted;
}

void RunAboutBox(HINSTANCE hInstance, HWND owner)
{
    DialogBoxParamW(hInstance, MAKEINTRESOURCEW(IDD_ABOUTBOX), owner, AboutProc, 0);
}

CHalvernDlg::CHalvernDlg(HINSTANCE hInstance, DialogServices services)
    : CWindowCore(*services.pManager, services.sync, services.localTime), m_hInstance(hInstance),
      m_hAppIcon(LoadIconW(hInstance, MAKEINTRESOURCEW(IDR_MAINFRAME)))
{
    SetStopWait(services.workerWait);
}

CHalvernDlg::~CHalvernDlg()
{
    // A job that outlived the stop's wait still uses this object's members.
    StopThread();
    WaitForThreadEnd();
    if (HWND hWnd = m_hWnd.load()) {
        DestroyWindow(hWnd);
    }
}

INT_PTR CHalvernDlg::DoModal()
{
    m_bModal = true;
    return DialogBoxParamW(m_hInstance, MAKEINTRESOURCEW(IDD_HALVERN_DIALOG), nullptr, DialogProc,
                           reinterpret_cast<LPARAM>(this));
}

HWND CHalvernDlg::Create()
{
    m_bModal = false;
    return CreateDialogParamW(m_hInstance, MAKEINTRESOURCEW(IDD_HALVERN_DIALOG), nullptr, DialogProc,
                              reinterpret_cast<LPARAM>(this));
}

INT_PTR CALLBACK CHalvernDlg::DialogProc(HWND hWnd, UINT message, WPARAM wParam, LPARAM lParam)
{
    if (message == WM_INITDIALOG) {
        auto* self = reinterpret_cast<CHalvernDlg*>(lParam);
        SetWindowLongPtrW(hWnd, DWLP_USER, lParam);
        self->m_hWnd = hWnd;
    }
    auto* self = reinterpret_cast<CHalvernDlg*>(GetWindowLongPtrW(hWnd, DWLP_USER));
    if (self == nullptr) {
        return FALSE;
    }
    if (message == WM_NCDESTROY) {
        SetWindowLongPtrW(hWnd, DWLP_USER, 0);
        self->m_hWnd = nullptr;
        return FALSE;
    }
    INT_PTR result = FALSE;
    platform::CallGuarded("window message", [&] { result = self->OnMessage(message, wParam, lParam); });
    return result;
}

INT_PTR CHalvernDlg::OnMessage(UINT message, WPARAM wParam, LPARAM lParam)
{
    const HWND hWnd = m_hWnd.load();
    switch (message) {
    case WM_INITDIALOG: return OnInitDialog();
    case WM_COMMAND:
        switch (LOWORD(wParam)) {
        case IDC_START:
            if (HIWORD(wParam) == BN_CLICKED) {
                OnBnClickedStart();
            }
            return TRUE;
        case IDOK:
        case IDCANCEL: EndWindow(LOWORD(wParam)); return TRUE;
        default: return FALSE;
        }
    case WM_TIMER: OnTimer(wParam); return FALSE;  // and the default handling
    case WM_SYSCOMMAND:
        if ((wParam & 0xFFF0U) == IDM_ABOUTBOX) {
            OnSysCommand(wParam);
            return TRUE;
        }
        return FALSE;
    case WM_PAINT:
        if (!IsIconic(hWnd)) {
            return FALSE;
        }
        OnPaint();
        return TRUE;
    case WM_QUERYDRAGICON: return reinterpret_cast<INT_PTR>(m_hAppIcon);
    case WM_DEVICECHANGE: SetWindowLongPtrW(hWnd, DWLP_MSGRESULT, OnDeviceChange(wParam, lParam)); return TRUE;
    case WM_TIMECHANGE: OnTimeChange(platform::TimeChange::ClockStepped); return TRUE;
    case WM_POWERBROADCAST:
        if (wParam == PBT_APMRESUMEAUTOMATIC) {
            OnTimeChange(platform::TimeChange::Resumed);
        }
        return FALSE;
    case kJobEventsMessage: HandleJobEvents(); return TRUE;
    case WM_DESTROY: m_hDeviceNotify.reset(); return FALSE;
    default: return FALSE;
    }
}

BOOL CHalvernDlg::OnInitDialog()
{
    AddAboutItem();
    const HWND hWnd = m_hWnd.load();
    SendMessageW(hWnd, WM_SETICON, ICON_BIG, reinterpret_cast<LPARAM>(m_hAppIcon));
    SendMessageW(hWnd, WM_SETICON, ICON_SMALL, reinterpret_cast<LPARAM>(m_hAppIcon));
    CreateFonts();
    for (const int id : {IDC_VID_EDIT, IDC_PID_EDIT, IDC_MODEL_NAME, IDC_MODEL_VERSION}) {
        SendDlgItemMessageW(hWnd, id, WM_SETFONT, reinterpret_cast<WPARAM>(m_fontEdit.get()), TRUE);
    }
    for (const int id : {IDC_CLOCK, IDC_STATUS}) {
        SendDlgItemMessageW(hWnd, id, WM_SETFONT, reinterpret_cast<WPARAM>(m_fontStatic.get()), TRUE);
    }
    PlaceControls();
    // The texts and the fields first, the worker and its request after
    // the notifications and the clock.
    Reaction opening = Logic().OnInitDialog();
    Reaction request;
    std::swap(request.queue, opening.queue);
    Apply(opening);
    RegisterHidNotification();
    SetTimer(hWnd, kClockTimerId, kClockIntervalMs, nullptr);
    Apply(request);
    return TRUE;
}

void CHalvernDlg::AddAboutItem()
{
    HMENU menu = GetSystemMenu(m_hWnd.load(), FALSE);
    if (menu == nullptr) {
        return;
    }
    const wchar_t* text = nullptr;
    // The length of the string in place, without a copy (text points into
    // the resource, not terminated).
    const int length = LoadStringW(m_hInstance, IDS_ABOUTBOX, reinterpret_cast<LPWSTR>(&text), 0);
    if (length <= 0 || text == nullptr) {
        return;
    }
    const std::wstring item(text, static_cast<std::size_t>(length));
    AppendMenuW(menu, MF_SEPARATOR, 0, nullptr);
    AppendMenuW(menu, MF_STRING, IDM_ABOUTBOX, item.c_str());
}

void CHalvernDlg::CreateFonts()
{
    HDC screen = GetDC(nullptr);
    const int height = -MulDiv(GetDeviceCaps(screen, LOGPIXELSY), kEditFontTenthsOfPoint, 720);
    const std::wstring face = EditFontFace(screen);
    ReleaseDC(nullptr, screen);
    for (FontPtr* font : {&m_fontStatic, &m_fontEdit}) {
        font->reset(CreateFontW(height, 0, 0, 0, 0, 0, 0, 0, DEFAULT_CHARSET, 0, 0, 0, 0, face.c_str()));
    }
}

void CHalvernDlg::PlaceControls()
{
    // Where the template's rectangles would cut texts off (app/dialog_layout.h).
    const HWND hWnd = m_hWnd.load();
    RECT gapRect{2, 0, 0, 0};
    MapDialogRect(hWnd, &gapRect);
    const int gap = gapRect.left;
    const auto dialogFont = reinterpret_cast<HFONT>(SendMessageW(hWnd, WM_GETFONT, 0, 0));

    const HWND versionLabel = GetDlgItem(hWnd, IDC_MODEL_VERSION_LABEL);
    const std::wstring labelText = ItemText(IDC_MODEL_VERSION_LABEL);
    MoveChild(versionLabel,
              LabelBeforeField(ChildRect(hWnd, versionLabel), MeasureText(hWnd, dialogFont, labelText.c_str()).width,
                               ChildRect(hWnd, GetDlgItem(hWnd, IDC_MODEL_VERSION)).x, gap,
                               ChildRect(hWnd, GetDlgItem(hWnd, IDC_CONTENT_GROUP)).x + gap));

    // The two lines use a larger font than their template was drawn for:
    // give them the height of one line, and let the status line grow about
    // its centre until the longest status fits.
    const int lineHeight = MeasureText(hWnd, m_fontStatic.get(), L"0").lineHeight;
    for (const int id : {IDC_CLOCK, IDC_STATUS}) {
        const HWND line = GetDlgItem(hWnd, id);
        DialogRect r = ChildRect(hWnd, line);
        r.height = std::max(r.height, lineHeight);
        MoveChild(line, r);
    }
    int longestStatus = 0;
    for (const wchar_t* status : LongStatusTexts()) {
        longestStatus = std::max(longestStatus, MeasureText(hWnd, m_fontStatic.get(), status).width);
    }
    RECT client;
    GetClientRect(hWnd, &client);
    const HWND statusLine = GetDlgItem(hWnd, IDC_STATUS);
    MoveChild(statusLine, WidenedAboutCentre(ChildRect(hWnd, statusLine), longestStatus + 2 * gap, client.right));
}

void CHalvernDlg::RegisterHidNotification()
{
    DEV_BROADCAST_DEVICEINTERFACE_W filter{};
    filter.dbcc_size = sizeof filter;
    filter.dbcc_devicetype = DBT_DEVTYP_DEVICEINTERFACE;
    filter.dbcc_classguid = kHidInterfaceClass;
    // Nothing reports a failure: plugging the device in then queues nothing.
    m_hDeviceNotify.reset(RegisterDeviceNotificationW(m_hWnd.load(), &filter, DEVICE_NOTIFY_WINDOW_HANDLE));
}

std::wstring CHalvernDlg::ItemText(int id) const
{
    const HWND item = GetDlgItem(m_hWnd.load(), id);
    const int length = GetWindowTextLengthW(item);
    std::wstring text(static_cast<std::size_t>(std::max(length, 0)) + 1, L'\0');
    const int read = GetWindowTextW(item, text.data(), static_cast<int>(text.size()));
    text.resize(static_cast<std::size_t>(std::max(read, 0)));
    return text;
}

void CHalvernDlg::OnBnClickedStart()
{
    Apply(Logic().OnBnClickedStart({ItemText(IDC_VID_EDIT), ItemText(IDC_PID_EDIT)}));
}

void CHalvernDlg::OnTimer(UINT_PTR nIDEvent)
{
    if (nIDEvent == kResyncTimerId) {
        OnTimeChange(platform::TimeChange::ResyncDue);
        return;
    }
    Apply(Logic().OnTimer(static_cast<int>(nIDEvent)));
}

void CHalvernDlg::OnTimeChange(platform::TimeChange change)
{
    if (!m_bWatchingTimeChanges) {
        return;
    }
    platform::TimeChanges changes;
    changes.Add(change);
    Apply(Logic().OnTimeChange(changes));
}

void CHalvernDlg::OnSysCommand(WPARAM /*nID*/)
{
    RunAboutBox(m_hInstance, m_hWnd.load());
}

void CHalvernDlg::OnPaint()
{
    const HWND hWnd = m_hWnd.load();
    PAINTSTRUCT paint;
    HDC dc = BeginPaint(hWnd, &paint);
    SendMessageW(hWnd, WM_ICONERASEBKGND, reinterpret_cast<WPARAM>(dc), 0);
    const int iconWidth = GetSystemMetrics(SM_CXICON);
    const int iconHeight = GetSystemMetrics(SM_CYICON);
    RECT client;
    GetClientRect(hWnd, &client);
    const int x = (client.right - client.left - iconWidth + 1) / 2;
    const int y = (client.bottom - client.top - iconHeight + 1) / 2;
    DrawIcon(dc, x, y, m_hAppIcon);
    EndPaint(hWnd, &paint);
}

BOOL CHalvernDlg::OnDeviceChange(WPARAM nEventType, LPARAM dwData)
{
    const auto event = static_cast<std::uint32_t>(nEventType);
    const std::optional<platform::DeviceBroadcast> record =
        ReadDeviceBroadcast(event, reinterpret_cast<const void*>(dwData));
    // The interface path it names, in UTF-8 as the listing names it.
    const std::string node = record ? platform::Utf8OfWide(record->dbcc_name) : std::string();
    Apply(Logic().OnDeviceChange(event, record ? &*record : nullptr, node));
    return FALSE;
}

void CHalvernDlg::EndWindow(INT_PTR result)
{
    EndWorker();
    WatchTimeChanges(false);
    const HWND hWnd = m_hWnd.load();
    KillTimer(hWnd, kClockTimerId);
    if (m_bModal) {
        EndDialog(hWnd, result);
    } else {
        DestroyWindow(hWnd);
    }
}

void CHalvernDlg::Show(const ViewChange& change)
{
    const HWND hWnd = m_hWnd.load();
    if (const auto* enable = std::get_if<EnableIdFields>(&change)) {
        EnableWindow(GetDlgItem(hWnd, IDC_VID_EDIT), enable->enabled);
        EnableWindow(GetDlgItem(hWnd, IDC_PID_EDIT), enable->enabled);
        return;
    }
    const auto& show = std::get<ShowText>(change);
    SetDlgItemTextW(hWnd, ControlId(show.control), show.text.c_str());
}

void CHalvernDlg::WatchTimeChanges(bool watch)
{
    m_bWatchingTimeChanges = watch;
    const HWND hWnd = m_hWnd.load();
    if (watch) {
        SetTimer(hWnd, kResyncTimerId, static_cast<UINT>(std::chrono::milliseconds(kResyncInterval).count()),
                 nullptr);
    } else {
        KillTimer(hWnd, kResyncTimerId);
    }
}

void CHalvernDlg::WakeForJobEvents()
{
    if (HWND hWnd = m_hWnd.load()) {
        PostMessageW(hWnd, kJobEventsMessage, 0, 0);
    }
}

}  // namespace halvern::app
