#include "app/halvern_dlg.h"

#include "app/about_dlg.h"
#include "app/dialog_layout.h"
#include "app/dialog_units.h"
#include "app/resource.h"
#include "app/resources.h"
#include "platform/guarded_call.h"
#include "protocol/sync_outcome.h"

#include <QApplication>
#include <QContextMenuEvent>
#include <QFontMetrics>
#include <QGroupBox>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QPushButton>
#include <QScreen>
#include <QSocketNotifier>
#include <QTimerEvent>

namespace halvern::app {
namespace {

constexpr DialogRect kDialogSize{HALVERN_DIALOG_RECT};  // IDD_HALVERN_DIALOG

struct ControlTemplate {
    int id;
    const char* name;  // the control's object name: its id's name
    DialogRect rect;
};

// The window's controls in template order, which is also the tab order.
constexpr ControlTemplate kLogo{IDC_LOGO, "IDC_LOGO", {HALVERN_RECT_LOGO}};
constexpr ControlTemplate kContentGroup{IDC_CONTENT_GROUP, "IDC_CONTENT_GROUP", {HALVERN_RECT_CONTENT_GROUP}};
constexpr ControlTemplate kVidLabel{IDC_VID_LABEL, "IDC_VID_LABEL", {HALVERN_RECT_VID_LABEL}};
constexpr ControlTemplate kPidLabel{IDC_PID_LABEL, "IDC_PID_LABEL", {HALVERN_RECT_PID_LABEL}};
constexpr ControlTemplate kVidEdit{IDC_VID_EDIT, "IDC_VID_EDIT", {HALVERN_RECT_VID_EDIT}};
constexpr ControlTemplate kPidEdit{IDC_PID_EDIT, "IDC_PID_EDIT", {HALVERN_RECT_PID_EDIT}};
constexpr ControlTemplate kStart{IDC_START, "IDC_START", {HALVERN_RECT_START}};
constexpr ControlTemplate kStatus{IDC_STATUS, "IDC_STATUS", {HALVERN_RECT_STATUS}};
constexpr ControlTemplate kClock{IDC_CLOCK, "IDC_CLOCK", {HALVERN_RECT_CLOCK}};
constexpr ControlTemplate kModelNameLabel{IDC_MODEL_NAME_LABEL,
                                          "IDC_MODEL_NAME_LABEL",
                                          {HALVERN_RECT_MODEL_NAME_LABEL}};
constexpr ControlTemplate kModelVersionLabel{IDC_MODEL_VERSION_LABEL,
                                             "IDC_MODEL_VERSION_LABEL",
                                             {HALVERN_RECT_MODEL_VERSION_LABEL}};
constexpr ControlTemplate kModelName{IDC_MODEL_NAME, "IDC_MODEL_NAME", {HALVERN_RECT_MODEL_NAME}};
constexpr ControlTemplate kModelVersion{IDC_MODEL_VERSION, "IDC_MODEL_VERSION", {HALVERN_RECT_MODEL_VERSION}};

// In template order.
constexpr const ControlTemplate* kControls[] = {
    &kLogo,   &kContentGroup, &kVidLabel,       &kPidLabel,          &kVidEdit,   &kPidEdit,     &kStart,
    &kStatus, &kClock,        &kModelNameLabel, &kModelVersionLabel, &kModelName, &kModelVersion};

template <typename Control>
Control* MakeControl(QWidget* parent, const ControlTemplate& t, const QString& text = {})
{
    auto* control = new Control(parent);  // owned by its parent window
    control->setObjectName(QString::fromLatin1(t.name));
    if constexpr (!std::is_same_v<Control, QGroupBox>) {
        control->setText(text);
    } else {
        control->setTitle(text);
    }
    return control;
}

QLineEdit* MakeEdit(QWidget* parent, const ControlTemplate& t, bool readOnly)
{
    auto* edit = MakeControl<QLineEdit>(parent, t);
    edit->setReadOnly(readOnly);
    if (readOnly) {
        // Read-only fields look it, with the background of an inactive field.
        QPalette palette = edit->palette();
        palette.setColor(QPalette::Base, palette.color(QPalette::Window));
        edit->setPalette(palette);
        edit->setFocusPolicy(Qt::TabFocus);
    }
    return edit;
}

}  // namespace

CHalvernDlg::CHalvernDlg(DialogServices services)
    : QDialog(nullptr, Qt::Dialog | Qt::CustomizeWindowHint | Qt::WindowTitleHint | Qt::WindowSystemMenuHint |
                           Qt::WindowCloseButtonHint | Qt::WindowStaysOnTopHint),
      CWindowCore(services.pManager != nullptr ? *services.pManager : *device::CHidManager::Instance(), services.sync,
                  services.localTime),
      m_services(std::move(services)), m_hAppIcon(LoadIcon(IDR_MAINFRAME))
{
    SetThreadStarter(m_services.startThread);
    SetStopWait(m_services.workerWait);
    setObjectName(TemplateName(IDD_HALVERN_DIALOG));
    setWindowTitle(QString::fromUtf8(kCaption));
    DoDataExchange();
    OnInitDialog();
}

CHalvernDlg::~CHalvernDlg()
{
    // A job that outlived the stop's wait still uses this window's members.
    StopThread();
    WaitForThreadEnd();
}

void CHalvernDlg::DoDataExchange()
{
    // Template order: labels sit below the fields they stand beside.
    MakeControl<QLabel>(this, kLogo)->setPixmap(LoadBitmap(IDB_LOGO));
    MakeControl<QGroupBox>(this, kContentGroup, QStringLiteral(HALVERN_TEXT_CONTENT));
    auto* vidLabel = MakeControl<QLabel>(this, kVidLabel, QStringLiteral(HALVERN_TEXT_VID_LABEL));
    auto* pidLabel = MakeControl<QLabel>(this, kPidLabel, QStringLiteral(HALVERN_TEXT_PID_LABEL));
    m_editVid = MakeEdit(this, kVidEdit, false);
    m_editPid = MakeEdit(this, kPidEdit, false);
    m_btnStart = MakeControl<QPushButton>(this, kStart, QStringLiteral(HALVERN_TEXT_START));
    m_btnStart->setAutoDefault(false);
    m_btnStart->setDefault(false);
    m_staticStatus = MakeControl<QLabel>(this, kStatus, QStringLiteral(HALVERN_TEXT_STATIC));
    m_staticStatus->setAlignment(Qt::AlignHCenter | Qt::AlignTop);
    m_staticClock = MakeControl<QLabel>(this, kClock, QStringLiteral(HALVERN_TEXT_STATIC));
    m_staticClock->setAlignment(Qt::AlignHCenter | Qt::AlignTop);
    auto* modelNameLabel = MakeControl<QLabel>(this, kModelNameLabel, QStringLiteral(HALVERN_TEXT_MODEL_NAME_LABEL));
    auto* modelVersionLabel =
        MakeControl<QLabel>(this, kModelVersionLabel, QStringLiteral(HALVERN_TEXT_MODEL_VERSION_LABEL));
    m_editModelName = MakeEdit(this, kModelName, true);
    m_editModelVersion = MakeEdit(this, kModelVersion, true);
    // A screen reader names each field by the label beside it.
    vidLabel->setBuddy(m_editVid);
    pidLabel->setBuddy(m_editPid);
    modelNameLabel->setBuddy(m_editModelName);
    modelVersionLabel->setBuddy(m_editModelVersion);
    // The clock line is named once: with its text as its name, it would tell a
    // screen reader of a new name fifteen times a second. The status line
    // keeps its text as its name, so that each new status is announced.
    m_staticClock->setAccessibleName(QStringLiteral("Local time"));
    connect(m_btnStart, &QPushButton::clicked, this,
            [this] { platform::CallGuarded("START", [this] { OnBnClickedStart(); }); });
}

void CHalvernDlg::OnInitDialog()
{
    // The About item lives in the window's context menu: on Linux the window
    // manager owns the title bar's menu.
    setContextMenuPolicy(Qt::DefaultContextMenu);
    setWindowIcon(m_hAppIcon);

    m_fontStatic = QFont(QString::fromUtf8(kEditFontFace));
    m_fontStatic.setPointSizeF(kEditFontTenthsOfPoint / 10.0);
    m_fontEdit = m_fontStatic;

    for (QLineEdit* edit : {m_editVid, m_editPid, m_editModelName, m_editModelVersion}) {
        edit->setFont(m_fontEdit);
    }
    m_staticClock->setFont(m_fontStatic);
    m_staticStatus->setFont(m_fontStatic);
    PlaceControls();

    RegisterHidNotification();
    m_nClockTimer = startTimer(kClockIntervalMs, Qt::PreciseTimer);
    Apply(Logic().OnInitDialog());
}

void CHalvernDlg::Show(const ViewChange& change)
{
    if (const auto* enable = std::get_if<EnableIdFields>(&change)) {
        m_editVid->setEnabled(enable->enabled);
        m_editPid->setEnabled(enable->enabled);
        return;
    }
    const auto& show = std::get<ShowText>(change);
    const QString text = QString::fromStdWString(show.text);
    switch (show.control) {
    case Control::VendorId: m_editVid->setText(text); break;
    case Control::ProductId: m_editPid->setText(text); break;
    case Control::StartButton: m_btnStart->setText(text); break;
    case Control::Status: m_staticStatus->setText(text); break;
    case Control::Clock: m_staticClock->setText(text); break;
    case Control::ModelName:
    case Control::ModelVersion: {
        // The start of a long model name stays in view.
        QLineEdit* edit = show.control == Control::ModelName ? m_editModelName : m_editModelVersion;
        edit->setText(text);
        edit->setCursorPosition(0);
        break;
    }
    }
}

void CHalvernDlg::PlaceControls()
{
    const DialogBaseUnits base = UseDialogFont(*this);

    for (const ControlTemplate* t : kControls) {
        if (QWidget* control = findChild<QWidget*>(QString::fromLatin1(t->name))) {
            control->setGeometry(ToPixelRect(t->rect, base));
        }
    }
    // Where the template's rectangles would cut texts off (app/dialog_layout.h).
    auto* versionLabel = findChild<QLabel*>(QString::fromLatin1(kModelVersionLabel.name));
    const int gap = ScaleRounded(2, base.averageCharWidth, 4);
    const QRect labelRect = versionLabel->geometry();
    const DialogRect label = LabelBeforeField({labelRect.x(), labelRect.y(), labelRect.width(), labelRect.height()},
                                              versionLabel->sizeHint().width(), m_editModelVersion->geometry().left(),
                                              gap, ToPixels(kContentGroup.rect, base).x + gap);
    versionLabel->setGeometry(label.x, label.y, label.width, label.height);
    // The two lines use a larger font than their template was drawn for:
    // give them the height of one line.
    for (QLabel* line : {m_staticClock, m_staticStatus}) {
        QRect r = line->geometry();
        r.setHeight(std::max(r.height(), QFontMetrics(line->font()).height()));
        line->setGeometry(r);
    }
    const QFontMetrics statusMetrics(m_staticStatus->font());
    int longestStatus = 0;
    for (const wchar_t* status : LongStatusTexts()) {
        longestStatus = std::max(longestStatus, statusMetrics.horizontalAdvance(QString::fromWCharArray(status)));
    }
    const QRect statusRect = m_staticStatus->geometry();
    const DialogRect status =
        WidenedAboutCentre({statusRect.x(), statusRect.y(), statusRect.width(), statusRect.height()},
                           longestStatus + 2 * gap, ToPixels(kDialogSize, base).width);
    m_staticStatus->setGeometry(status.x, status.y, status.width, status.height);

    const DialogRect size = ToPixels(kDialogSize, base);
    setFixedSize(size.width, size.height);
    if (const QScreen* screen = QGuiApplication::primaryScreen()) {
        const QRect area = screen->availableGeometry();
        move(area.center() - QPoint(size.width / 2, size.height / 2));
    }
}

void CHalvernDlg::RegisterHidNotification()
{
    if (!m_services.makeMonitor) {
        return;
    }
    m_monitor = m_services.makeMonitor();
    if (!m_monitor) {
        return;  // nothing reports it: plugging the device in queues nothing
    }
    m_monitorNotifier = new QSocketNotifier(m_monitor->Fd(), QSocketNotifier::Read, this);
    connect(m_monitorNotifier, &QSocketNotifier::activated, this, [this] {
        platform::CallGuarded("device notification", [this] {
            // Notifications lost to an overflow are not made up for: the
            // next arrival queues a synchronisation as ever.
            m_monitor->DispatchNotifications([this](const platform::DeviceNotification& notification) {
                OnDeviceChange(notification.eventType, &notification.record, notification.node);
            });
        });
    });
}

void CHalvernDlg::OnBnClickedStart()
{
    Apply(Logic().OnBnClickedStart({m_editVid->text().toStdWString(), m_editPid->text().toStdWString()}));
}

void CHalvernDlg::WatchTimeChanges(bool watch)
{
    // Destroyed notifier first: it watches the monitor's descriptor.
    m_timeChangeNotifier.reset();
    m_timeChanges.reset();
    if (!watch || !m_services.makeTimeChangeMonitor) {
        return;
    }
    m_timeChanges = m_services.makeTimeChangeMonitor();
    if (!m_timeChanges) {
        return;  // without it, only plugging the device in synchronises
    }
    m_timeChangeNotifier = std::make_unique<QSocketNotifier>(m_timeChanges->Fd(), QSocketNotifier::Read);
    connect(m_timeChangeNotifier.get(), &QSocketNotifier::activated, this,
            [this] { platform::CallGuarded("time change", [this] { OnTimeChange(); }); });
}

void CHalvernDlg::OnTimeChange()
{
    platform::TimeChanges changes;
    m_timeChanges->DispatchPending([&changes](platform::TimeChange change) { changes.Add(change); });
    Apply(Logic().OnTimeChange(changes));
}

void CHalvernDlg::timerEvent(QTimerEvent* event)
{
    if (event->timerId() == m_nClockTimer) {
        platform::CallGuarded("clock", [this] { OnTimer(kClockTimerId); });
        return;
    }
    QDialog::timerEvent(event);
}

void CHalvernDlg::OnTimer(int nIDEvent)
{
    Apply(Logic().OnTimer(nIDEvent));
}

void CHalvernDlg::OnSysCommand(std::uint32_t nID)
{
    if ((nID & 0xFFF0U) == IDM_ABOUTBOX) {
        CAboutDlg about(this);
        about.exec();
    }
}

void CHalvernDlg::contextMenuEvent(QContextMenuEvent* event)
{
    platform::CallGuarded("context menu", [this, event] {
        if (!m_services.aboutItemText || m_services.aboutItemText->isEmpty()) {
            QDialog::contextMenuEvent(event);
            return;
        }
        QMenu menu(this);
        menu.addSeparator();
        QAction* about = menu.addAction(*m_services.aboutItemText);
        if (menu.exec(event->globalPos()) == about) {
            OnSysCommand(IDM_ABOUTBOX);
        }
    });
}

void CHalvernDlg::keyPressEvent(QKeyEvent* event)
{
    platform::CallGuarded("key", [this, event] {
        // Enter is the OK command, except on a push button, which it presses.
        if (event->key() == Qt::Key_Return || event->key() == Qt::Key_Enter) {
            if (auto* button = qobject_cast<QPushButton*>(focusWidget())) {
                button->click();
            } else {
                accept();
            }
            return;
        }
        QDialog::keyPressEvent(event);
    });
}

void CHalvernDlg::done(int result)
{
    DestroyWindow();
    QDialog::done(result);
}

bool CHalvernDlg::DestroyWindow()
{
    EndWorker();
    WatchTimeChanges(false);
    if (m_nClockTimer != 0) {
        killTimer(m_nClockTimer);
        m_nClockTimer = 0;
    }
    return true;
}

bool CHalvernDlg::OnDeviceChange(std::uint32_t nEventType, const platform::DeviceBroadcast* pRecord,
                                 const std::string& node)
{
    Apply(Logic().OnDeviceChange(nEventType, pRecord, node));
    return false;
}

void CHalvernDlg::WakeForJobEvents()
{
    QMetaObject::invokeMethod(
        this, [this] { platform::CallGuarded("job event", [this] { HandleJobEvents(); }); }, Qt::QueuedConnection);
}

}  // namespace halvern::app
