#include "protocol/sync_session.h"

#include "protocol/commands.h"

#include <algorithm>
#include <memory>
#include <optional>

namespace halvern::protocol {
namespace {

using std::chrono::duration_cast;
using std::chrono::microseconds;
using std::chrono::milliseconds;

// One command's exchange, with what the timing needs of it.
struct ExchangeResult {
    bool succeeded = false;
    std::chrono::steady_clock::duration took{};
    std::optional<microseconds> send;  // the send's duration, when it went through
    // From just before the exchange to the end of its send, when it went
    // through.
    std::optional<microseconds> lead;
    std::optional<std::chrono::steady_clock::time_point> sendEnd;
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
        return Ended(SendUntilOnTime() ? SyncOutcome::Succeeded : SyncOutcome::Failed);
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
        const std::vector<device::CommandInterfaceInfo> found =
            m_request.filter ? m_manager.Reopen(*m_request.filter) : m_manager.Reopen();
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
        device::ExchangeTimes times;
        result.succeeded = m_manager.Exchange(payload, &times);
        result.took = m_request.clocks.steadyNow() - start;
        // A send that failed may have waited for the kernel to give up on it;
        // that says nothing about how long a send takes.
        if (result.succeeded && times.sendStart && times.sendEnd) {
            result.send = duration_cast<microseconds>(*times.sendEnd - *times.sendStart);
            result.lead = duration_cast<microseconds>(*times.sendEnd - start);
            result.sendEnd = times.sendEnd;
        }
        return result;
    }

    // The first exchange that fails ends the sequence once a stop is
    // requested (the caller is waiting), and whenever the device left it
    // unanswered until the kernel gave up (see kUnansweredExchange).
    bool EndsTheSequence(const ExchangeResult& exchange) const
    {
        return !exchange.succeeded && (Stopping() || exchange.took >= kUnansweredExchange);
    }

    bool PredictsFromIntervals() const { return m_request.prediction == ArrivalPrediction::MeasuredIntervals; }

    // How long the time report will take from the clock reading to the end
    // of its send.
    microseconds PredictedReportLead(const ExchangeResult& command1, const ExchangeResult& command2) const
    {
        return PredictsFromIntervals() ? PredictedLead(command1.lead, command2.lead)
                                       : PredictedTimeToArrival(command1.send, command2.send);
    }

    // Command 2 is expected to take as long as command 1 did, and the time
    // report as long as command 1's lead; the pause between them puts the
    // time report's arrival a little before the start of a second.
    void AlignBeforeCommand2(const ExchangeResult& command1)
    {
        const auto untilArrival =
            duration_cast<milliseconds>(command1.took + PredictedReportLead(command1, command1));
        const milliseconds now = MillisecondOfSecond(m_request.clocks.systemNow());
        Pause(m_request.alignAgainBeforeClockReading ? CoarseAlignmentPause(now, untilArrival)
                                                     : AlignmentPause(now, untilArrival));
    }

    // Just before the clock reading: the time report's arrival onto the
    // start of a second.
    void AlignBeforeClockReading(microseconds predictedLead)
    {
        Pause(FineAlignmentPause(MicrosecondOfSecond(m_request.clocks.systemNow()), predictedLead));
    }

    void Pause(milliseconds pause)
    {
        if (pause.count() > 0) {
            m_request.wait(pause);  // cut short by a stop: the sequence goes on at once
        }
    }

    // Sends the sequence, and again with fresh timing while the time report
    // misses its prediction by too much (the caller not stopping). The last
    // sequence's outcome stands.
    bool SendUntilOnTime()
    {
        for (int sequence = 1;; ++sequence) {
            m_report.timing.reset();
            const bool succeeded = SendClockSequence();
            if (m_report.timing) {
                m_report.timing->sequences = sequence;
            }
            if (!succeeded || Stopping() || !m_request.sendAgainWhenMissed || !m_report.timing ||
                !ShouldSendAgain(*m_report.timing, m_request.alignToSecond)) {
                return succeeded;
            }
        }
    }

    // Sends the four commands in order. The clock is read once, after
    // command 2 has been answered (and the fine alignment has been waited
    // out); the report carries the second of the moment it is predicted to
    // reach the device.
    bool SendClockSequence()
    {
        const ExchangeResult command1 = ExchangeTimed(BuildCommand1());
        if (EndsTheSequence(command1)) {
            return false;
        }
        if (m_request.alignToSecond) {
            AlignBeforeCommand2(command1);
        }
        const ExchangeResult command2 = ExchangeTimed(BuildCommand2());
        if (EndsTheSequence(command2)) {
            return false;
        }
        const microseconds predictedLead = PredictedReportLead(command1, command2);
        if (m_request.alignToSecond && m_request.alignAgainBeforeClockReading) {
            AlignBeforeClockReading(predictedLead);
        }
        const auto clockRead = m_request.clocks.systemNow();
        const auto steadyAtRead = m_request.clocks.steadyNow();
        m_report.sentAt = SecondToSend(clockRead + predictedLead);
        m_report.sent = m_request.clocks.localTimeAt(*m_report.sentAt);
        if (m_report.sent && !IsDeviceYear(m_report.sent->wYear)) {
            m_report.sent.reset();  // the clock was stepped out of range meanwhile
        }
        if (!m_report.sent) {
            m_report.sentAt.reset();
        }
        bool allSucceeded = command1.succeeded && command2.succeeded && m_report.sent.has_value();
        // Without a local time there is no time report to send; command 4
        // still closes the sequence, so the device is not left halfway.
        if (m_report.sent) {
            const ExchangeResult command3 = ExchangeTimed(BuildTimeCommand(*m_report.sent));
            if (EndsTheSequence(command3)) {
                return false;
            }
            if (command3.sendEnd) {
                NoteArrival({clockRead, steadyAtRead, *command3.sendEnd, predictedLead}, command1, command2);
            }
            allSucceeded = command3.succeeded && allSucceeded;
        }
        return m_manager.Exchange(BuildCommand4()) && allSucceeded;
    }

    void NoteArrival(const ArrivalReadings& readings, const ExchangeResult& command1, const ExchangeResult& command2)
    {
        SyncTiming timing = MeasureArrival(readings);
        timing.command1Lead = command1.lead.value_or(microseconds(0));
        timing.command2Lead = command2.lead.value_or(microseconds(0));
        timing.timeReportLead = duration_cast<microseconds>(readings.sendEnd - readings.steadyAtRead);
        m_report.timing = timing;
    }

    device::CHidManager& m_manager;
    const SyncRequest& m_request;
    const SyncProgress& m_progress;
    SyncReport m_report;
    std::shared_ptr<void> m_lock;  // held until the session ends
};

}  // namespace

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
