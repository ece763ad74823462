// What the main window decides, apart from how it draws it: START and STOP
// and the device manager's filter, which HID interface notification asks for
// a synchronisation, the texts a synchronisation shows as it goes and what
// the status line ends on, the local-time changes that ask for one, and the
// clock line. It knows no toolkit: the window hands it each event and
// applies what comes back, a Reaction, which says as values what to show
// and what to queue for the worker.
//
// Threads. CWindowLogic lives on the window's thread and is called there
// only. The synchronisation runs on the worker thread; it tells how far it
// has come through CRunUnderWay, whose state the window's thread reads at
// the very moment a notification or a time change arrives, and it posts what
// it has to show as JobEvents, which the window's thread hands to
// OnJobEvent one by one in the order they were posted. CRunReporter does the
// worker's part of both.
#pragma once

#include "platform/device_notifications.h"
#include "platform/local_time.h"
#include "platform/time_change_monitor.h"
#include "protocol/sync_outcome.h"
#include "protocol/sync_session.h"

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <set>
#include <string>
#include <variant>
#include <vector>

namespace halvern::app {

// The id of the timer that drives the clock line.
inline constexpr int kClockTimerId = 100;
// The id fields show the ids as four upper-case hexadecimal digits.
inline constexpr std::size_t kIdFieldDigits = 4;
inline constexpr const wchar_t* kStatusDisconnected = L"Disconnected";
inline constexpr const wchar_t* kStartButtonText = L"START";
inline constexpr const wchar_t* kStopButtonText = L"STOP";

// The parts of the window whose text or state the logic sets.
enum class Control { VendorId, ProductId, StartButton, Status, Clock, ModelName, ModelVersion };

// A control shows this text.
struct ShowText {
    Control control;
    std::wstring text;

    friend bool operator==(const ShowText&, const ShowText&) = default;
};

// The two id fields can be edited, or not.
struct EnableIdFields {
    bool enabled;

    friend bool operator==(const EnableIdFields&, const EnableIdFields&) = default;
};

using ViewChange = std::variant<ShowText, EnableIdFields>;

// Whether and how a synchronisation is queued for the worker.
enum class QueueDecision {
    None,
    // As the window opens: one is appended, whatever the queue holds; a
    // worker that cannot start says nothing (START tries again).
    AtOpening,
    // The change is one the run under way will still see: one is appended
    // only when the queue is empty (CRequestWorker::QueueRequestIfEmpty).
    IfEmpty,
    // The run under way can no longer see the change: one is appended
    // unless one waits already (CRequestWorker::QueueRequestUnlessWaiting),
    // so that one more runs behind it.
    UnlessWaiting,
};
// With IfEmpty and UnlessWaiting the worker is started if it does not run;
// when it cannot be, OnNoWorker says what to show.

// The ids START hands to the device manager (CHidManager::SetFilter).
struct IdFilter {
    std::int32_t nVendorId;
    std::int32_t nProductId;

    friend bool operator==(const IdFilter&, const IdFilter&) = default;
};

// What the window does for one event, in this order: shows the changes,
// starts or stops watching the local time's jumps, starts the worker, sets
// the filter, queues.
struct Reaction {
    std::vector<ViewChange> changes;
    std::optional<bool> watchTimeChanges;
    // Start the worker if it does not run (it may have failed to before).
    bool startWorker = false;
    std::optional<IdFilter> filter;
    QueueDecision queue = QueueDecision::None;

    friend bool operator==(const Reaction&, const Reaction&) = default;
};

// The texts of the id fields as they stand when START is pressed.
struct IdTexts {
    std::wstring vendor;
    std::wstring product;
};

// What a synchronisation on the worker posts for the window, in order.
// The device is found and locked: its model is shown.
struct DeviceConnected {
    protocol::SyncDevice device;
};
// It has ended with an outcome it reports (not NoDevice or Interrupted).
struct OutcomeReached {
    protocol::SyncOutcome outcome;
};
// The run is over, however it ended; posted after all of its other events.
struct SyncFinished {
    // The node of the device the run found and talked to or meant to (its
    // hidraw node, "/dev/hidraw0"); empty when it found none.
    std::string strNode;
};

using JobEvent = std::variant<DeviceConnected, OutcomeReached, SyncFinished>;

// How far the synchronisation under way has come, written on the worker
// and read on the window's thread at once, not in turn with the job's
// events: a notification needs to know whether the run under way will
// still see it.
class CRunUnderWay {
public:
    CRunUnderWay() = default;
    CRunUnderWay(const CRunUnderWay&) = delete;
    CRunUnderWay& operator=(const CRunUnderWay&) = delete;

    // The worker's side.
    // A run has begun: it has neither looked for its device nor read the
    // clock yet.
    void Begin();
    // It looks for its device next: a device that arrives from now on is
    // not seen by it.
    void LookingForDevice();
    // It reads the clock for what it sends next: a time jump from now on
    // may not reach the device in it.
    void ReadingClock();
    // It has ended. Both flags hold while no run is under way.
    void End();

    // The window's side.
    bool LookedForDevice() const { return m_bSyncLookedForDevice.load(); }
    bool ReadClock() const { return m_bSyncReadClock.load(); }
    // Runs begun whose end the window has not shown yet.
    int SyncsUnderWay() const { return m_syncsUnderWay.load(); }

private:
    friend class CWindowLogic;
    // The window has shown a run's end; true when no other is under way.
    bool EndShown() { return --m_syncsUnderWay == 0; }

    std::atomic<int> m_syncsUnderWay{0};
    std::atomic<bool> m_bSyncLookedForDevice{true};
    std::atomic<bool> m_bSyncReadClock{true};
};

// One synchronisation on the worker thread, from its beginning to its end
// however it ends: marks `run` begun, hands out the progress that the
// session reports to (how far it has come goes to `run`, what it shows is
// posted), and at its end marks the run ended and posts SyncFinished after
// the run's own events, with the device that Ended names.
class CRunReporter {
public:
    using Post = std::function<void(JobEvent)>;

    CRunReporter(CRunUnderWay& run, Post post);
    ~CRunReporter();
    CRunReporter(const CRunReporter&) = delete;
    CRunReporter& operator=(const CRunReporter&) = delete;

    const protocol::SyncProgress& Progress() const { return m_progress; }
    // What the session reported: its device goes with SyncFinished.
    void Ended(const protocol::SyncReport& report);

private:
    CRunUnderWay& m_run;
    Post m_post;
    protocol::SyncProgress m_progress;
    std::string m_strNode;
};

class CWindowLogic {
public:
    // `localTime` is read for the clock line.
    explicit CWindowLogic(platform::LocalTimeSource localTime = platform::GetLocalTime);
    CWindowLogic(const CWindowLogic&) = delete;
    CWindowLogic& operator=(const CWindowLogic&) = delete;

    // The window has opened: the default ids in fields that cannot be
    // edited before START, "Disconnected", and one synchronisation.
    Reaction OnInitDialog();
    // START or STOP was pressed, with the id fields' texts as they stand.
    Reaction OnBnClickedStart(const IdTexts& fields);
    // A notification of a device that arrived or went; `node` is the node
    // or interface path it names ("/dev/hidraw3", "\\?\HID#VID_..." on
    // Windows; ASCII case aside, as the listing names it), empty when it
    // names none.
    Reaction OnDeviceChange(std::uint32_t nEventType, const platform::DeviceBroadcast* pRecord,
                            const std::string& node);
    // The local time has jumped, or an hour has passed awake (ResyncDue);
    // the kinds of change that came together.
    Reaction OnTimeChange(platform::TimeChanges changes);
    // A timer has fired.
    Reaction OnTimer(int nIDEvent);
    // The synchronisation has posted an event (in the order it posted them).
    Reaction OnJobEvent(const JobEvent& event);
    // A synchronisation was queued, but no worker thread can run it.
    Reaction OnNoWorker();

    // Where the worker tells how far its run has come.
    CRunUnderWay& Run() { return m_run; }

private:
    Reaction OnHidInterfaceChange(const platform::DeviceBroadcast& broadcast, std::uint32_t nEventType,
                                  const std::string& node);
    Reaction OnDeviceConnected(const protocol::SyncDevice& device);
    Reaction OnOutcome(protocol::SyncOutcome outcome);
    Reaction OnSyncEnded(const SyncFinished& finished);
    // Whether a wanted device removed during the runs under way (and not
    // back) may be the one the run that found `node` was about.
    bool RemovedDuringSync(const std::string& node) const;
    // Asks for a synchronisation unless one is queued that will still see
    // the change: one waiting always does; the one under way does until it
    // is `pastTheChange` (it has looked for its device, or read the clock),
    // and then one more is queued behind it.
    static Reaction RequestTimeSync(bool pastTheChange);

    platform::LocalTimeSource m_localTime;
    bool m_bStarted = false;
    std::wstring m_strVid;
    std::wstring m_strPid;
    // The nodes of wanted interfaces removed while a run was under way that
    // have not come back ("" for a removal that named no node: it may have
    // been any), in ASCII lower case: Windows names an interface in upper
    // case in its notifications and in lower case in its listing. A run whose device is among them ends on "Disconnected",
    // after its own texts; another clock pulled meanwhile leaves its outcome.
    std::set<std::string> m_removedDuringSync;
    CRunUnderWay m_run;
};

}  // namespace halvern::app
