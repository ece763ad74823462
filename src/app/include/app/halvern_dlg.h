// The tool's one window: a running local clock, the vendor and product id
// fields, START/STOP, the status line and the model name and version of the
// device found last. It is also the background worker that runs the time
// synchronisation job, and it reacts to HID interfaces that arrive and go.
// What it decides is CWindowLogic's (app/window_logic.h): the window hands
// each event to it and applies what comes back.
#pragma once

#include "app/resource.h"
#include "app/resources.h"
#include "app/window_core.h"
#include "app/window_logic.h"
#include "device/hid_manager.h"
#include "platform/device_notifications.h"
#include "platform/local_time.h"
#include "platform/time_change_monitor.h"
#include "protocol/sync_session.h"
#include "worker/thread_basic.h"

#include <QDialog>
#include <QFont>
#include <QIcon>
#include <QString>

#include <chrono>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

class QLabel;
class QLineEdit;
class QPushButton;
class QSocketNotifier;

namespace halvern::app {

// What the window takes from its surroundings; the defaults are the real ones.
struct DialogServices {
    device::CHidManager* pManager = nullptr;  // null: the process-wide manager
    platform::LocalTimeSource localTime = platform::GetLocalTime;
    SyncSettings sync;
    // The source of HID interface notifications; null: none at all.
    std::function<std::unique_ptr<platform::HidNotificationMonitor>()> makeMonitor = [] {
        return platform::HidNotificationMonitor::Create();
    };
    // The source of local-time jumps (clock set, offset change, resume),
    // watched while started; null: none.
    std::function<std::unique_ptr<platform::TimeChangeMonitor>()> makeTimeChangeMonitor = [] {
        return platform::TimeChangeMonitor::Create();
    };
    // How the worker thread is made; empty: std::thread. Tests hand in one
    // that fails.
    worker::ThreadStarter startThread;
    // How the worker and its jobs wait (the pause between steps, the settle
    // delay, the device manager's pauses); empty: real waits on the stop
    // event. Tests hand in one that records what was waited.
    worker::StopWait workerWait;
    // The About item's text; nothing: no About item.
    std::optional<QString> aboutItemText = LoadString(IDS_ABOUTBOX);
};

class CHalvernDlg final : public QDialog, public CWindowCore {
    Q_OBJECT

public:
    explicit CHalvernDlg(DialogServices services = {});
    ~CHalvernDlg() override;

    // Stops the worker (waiting at most about a second), then closes the
    // window. Texts the job sets afterwards are dropped.
    bool DestroyWindow();

    // Handlers, public so that the platform glue and tests reach them.
    void OnBnClickedStart();
    void OnTimer(int nIDEvent);
    void OnSysCommand(std::uint32_t nID);
    // `node`: the hidraw node the notification names, empty when none.
    bool OnDeviceChange(std::uint32_t nEventType, const platform::DeviceBroadcast* pRecord, const std::string& node);

protected:
    void done(int result) override;
    void keyPressEvent(QKeyEvent* event) override;
    void contextMenuEvent(QContextMenuEvent* event) override;
    void timerEvent(QTimerEvent* event) override;

private:
    void DoDataExchange();
    void OnInitDialog();
    void RegisterHidNotification();
    void OnTimeChange();
    void Show(const ViewChange& change) override;
    void WatchTimeChanges(bool watch) override;
    void WakeForJobEvents() override;
    void PlaceControls();

    DialogServices m_services;

    QIcon m_hAppIcon;
    QLineEdit* m_editVid = nullptr;
    QLineEdit* m_editPid = nullptr;
    QLabel* m_staticStatus = nullptr;
    QLabel* m_staticClock = nullptr;
    QPushButton* m_btnStart = nullptr;
    QFont m_fontStatic;
    QFont m_fontEdit;
    QLineEdit* m_editModelName = nullptr;
    QLineEdit* m_editModelVersion = nullptr;

    int m_nClockTimer = 0;  // the toolkit's id of the clock timer
    std::unique_ptr<platform::HidNotificationMonitor> m_monitor;
    QSocketNotifier* m_monitorNotifier = nullptr;
    std::unique_ptr<platform::TimeChangeMonitor> m_timeChanges;
    std::unique_ptr<QSocketNotifier> m_timeChangeNotifier;
};

}  // namespace halvern::app
