#include "protocol/sync_session.h"

#include "protocol/commands.h"

#include <memory>
#include <optional>

namespace halvern::protocol {
namespace {

using std::chrono::duration_cast;
using std::chrono::microseconds;
using std::chrono::milliseconds;

milliseconds MillisecondOfSecond(std::chrono::system_clock::time_point t)
{
    const auto sinceEpoch = duration_cast<milliseconds>(t.time_since_epoch());
    return milliseconds((sinceEpoch.count() % 1000 + 1000) % 1000);
}

// One command's exchange, with what the timing needs of it.
struct ExchangeResult {
    bool succeeded = false;
    std::chrono::steady_clock::duration took{};
    std::optional<microseconds> send;  // the send's duration, when it went through
};

class Session {
public:
    Session(device::CHidManager& manager, const SyncRequest& request, const SyncProgress& progress)
        : m_manager(manager), m_request(request), m_progress(progress)
    {}

    SyncReport Run()
    {
        if (!m_request.wait(m_request.settleDelay) || Stopping()) {
            return Ended(SyncOutcome::Interrupted);
        }
        if (!FindDevice()) {
            return Ended(m_manager.AccessDeniedCount() > 0 ? SyncOutcome::NoAccess : SyncOutcome::NoDevice);
        }
        const std::optional<SyncOutcome> notLocked = LockDevice();
        if (notLocked) {
            return Ended(*notLocked);
        }
        // A system clock that has not been set yet (a machine that starts
        // at 1970 until the network tells it the time) gets nothing sent:
        // the next run, once the clock has been set, does it right.
        if (!LocalTimeFitsTheDevice()) {
            return Ended(SyncOutcome::ClockNotSet);
        }
        if (!Stopping() && m_progress.deviceConnected) {
            m_progress.deviceConnected(*m_report.device);
        }
        // Once the first command has gone out the sequence is finished
        // (unless a stop meets a device that does not answer), so the device
        // is never left with half of it.
        return Ended(SendClockSequence() ? SyncOutcome::Succeeded : SyncOutcome::Failed);
    }

private:
    bool Stopping() const { return m_request.stopRequested(); }

    SyncReport Ended(SyncOutcome outcome)
    {
        m_report.outcome = outcome;
        const bool shown = outcome != SyncOutcome::NoDevice && outcome != SyncOutcome::Interrupted;
        if (shown && !Stopping() && m_progress.ended) {
            m_progress.ended(outcome);
        }
        return m_report;
    }

    // Closes what the last run opened and opens the wanted device afresh;
    // the device is the manager's first command interface, which every
    // exchange talks to.
    bool FindDevice()
    {
        if (m_request.ids) {
            m_manager.SetFilter(m_request.ids->nVendorId, m_request.ids->nProductId);
        }
        m_manager.SetNodeFilter(m_request.node);
        const std::vector<device::CommandInterfaceInfo> found = m_manager.Reopen();
        if (found.empty()) {
            return false;
        }
        const device::CommandInterfaceInfo& first = found.front();
        m_report.device = SyncDevice{first.strProduct, first.nReleaseNumber, first.strPath};
        return true;
    }

    // Takes the device node's lock, waiting while another run holds it. A
    // node that cannot be locked because it is gone or is not a device node
    // is synchronised without the lock; one that stays busy for longer than
    // any run holds it gets nothing. The outcome when nothing may be sent.
    std::optional<SyncOutcome> LockDevice()
    {
        if (m_request.lockDevice) {
            platform::DeviceLockFailure failure = platform::DeviceLockFailure::None;
            m_lock = m_request.lockDevice(m_report.device->strPath, m_request.wait, m_request.lockTimeout, failure);
            if (failure == platform::DeviceLockFailure::Busy) {
                return SyncOutcome::DeviceBusy;
            }
        }
        if (Stopping()) {
            return SyncOutcome::Interrupted;
        }
        return std::nullopt;
    }

    bool LocalTimeFitsTheDevice()
    {
        const std::optional<platform::LocalTime> now = m_request.clocks.localTimeAt(m_request.clocks.systemNow());
        if (now && !IsDeviceYear(now->wYear)) {
            m_report.refusedYear = now->wYear;
            return false;
        }
        return true;  // unreadable: the time report is left out later, and the outcome says so
    }

    ExchangeResult ExchangeTimed(const device::CommandPayload& payload)
    {
        const auto start = m_request.clocks.steadyNow();
        ExchangeResult result;
        result.succeeded = m_manager.Exchange(payload, m_request.wait);
        result.took = m_request.clocks.steadyNow() - start;
        const auto send = duration_cast<microseconds>(m_manager.LastSendDuration());
        // A send that failed may have waited for the kernel to give up on it;
        // that says nothing about how long a send takes.
        if (send.count() > 0 && result.succeeded) {
            result.send = send;
        }
        return result;
    }

    // Once a stop is requested, the first exchange that fails ends the
    // sequence: the device is not answering, and the caller is waiting.
    bool EndedByStop(bool succeeded) const { return !succeeded && Stopping(); }

    // Command 2 is expected to take as long as command 1 did; the pause
    // between them puts the time report's arrival at the start of a second.
    void AlignToSecond(const ExchangeResult& command1)
    {
        const auto untilArrival =
            duration_cast<milliseconds>(command1.took + PredictedTimeToArrival(command1.send, command1.send));
        const milliseconds pause =
            AlignmentPause(MillisecondOfSecond(m_request.clocks.systemNow()), untilArrival);
        if (pause.count() > 0) {
            m_request.wait(pause);  // cut short by a stop: the sequence goes on at once
        }
    }

    // Sends the four commands in order. The clock is read once, after
    // command 2 has been answered; the report carries the second of the
    // moment it is predicted to reach the device.
    bool SendClockSequence()
    {
        const ExchangeResult command1 = ExchangeTimed(BuildCommand1());
        if (EndedByStop(command1.succeeded)) {
            return false;
        }
        if (m_request.alignToSecond) {
            AlignToSecond(command1);
        }
        const ExchangeResult command2 = ExchangeTimed(BuildCommand2());
        if (EndedByStop(command2.succeeded)) {
            return false;
        }
        const auto arrival =
            m_request.clocks.systemNow() + PredictedTimeToArrival(command1.send, command2.send);
        m_report.sent = m_request.clocks.localTimeAt(SecondToSend(arrival));
        if (m_report.sent && !IsDeviceYear(m_report.sent->wYear)) {
            m_report.sent.reset();  // the clock was stepped out of range meanwhile
        }
        bool allSucceeded = command1.succeeded && command2.succeeded && m_report.sent.has_value();
        // Without a local time there is no time report to send; command 4
        // still closes the sequence, so the device is not left halfway.
        if (m_report.sent) {
            const bool command3 = m_manager.Exchange(BuildTimeCommand(*m_report.sent), m_request.wait);
            if (EndedByStop(command3)) {
                return false;
            }
            allSucceeded = command3 && allSucceeded;
        }
        return m_manager.Exchange(BuildCommand4(), m_request.wait) && allSucceeded;
    }

    device::CHidManager& m_manager;
    const SyncRequest& m_request;
    const SyncProgress& m_progress;
    SyncReport m_report;
    std::shared_ptr<void> m_lock;  // held until the session ends
};

}  // namespace

milliseconds AlignmentPause(milliseconds millisecondOfSecond, milliseconds untilArrival)
{
    constexpr milliseconds kSecond{1000};
    const milliseconds arrivalPhase = (millisecondOfSecond + untilArrival) % kSecond;
    const milliseconds pause = ((kArrivalTarget - arrivalPhase) % kSecond + kSecond) % kSecond;
    const bool closeEnough = pause <= kArrivalTolerance || kSecond - pause <= kArrivalTolerance;
    return closeEnough ? milliseconds(0) : pause;
}

std::chrono::system_clock::time_point SecondToSend(std::chrono::system_clock::time_point arrival)
{
    return std::chrono::round<std::chrono::seconds>(arrival);
}

microseconds PredictedTimeToArrival(std::optional<microseconds> send1, std::optional<microseconds> send2)
{
    microseconds send{0};
    if (send1 && send2) {
        send = (*send1 + *send2) / 2;
    } else if (send1 || send2) {
        send = send1 ? *send1 : *send2;
    }
    return duration_cast<microseconds>(device::kTransferPause) + send;
}

std::shared_ptr<void> LockDeviceNode(const std::string& node, const platform::Waiter& wait,
                                     std::chrono::milliseconds timeout, platform::DeviceLockFailure& failure)
{
    return platform::DeviceLock::AcquireShared(node, wait, timeout, &failure);
}

SyncReport RunSyncSession(device::CHidManager& manager, const SyncRequest& request, const SyncProgress& progress)
{
    return Session(manager, request, progress).Run();
}

}  // namespace halvern::protocol
