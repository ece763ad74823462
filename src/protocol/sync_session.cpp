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
    std::optional<microseconds> send;  // the first send's duration, when the exchange succeeded
    // From just before the exchange to the end of its first send, when the
    // exchange succeeded.
    std::optional<microseconds> lead;
    std::optional<std::uint8_t> status;  // the device's answer, when one was read
    int systemError = 0;
};

// The time report as its last send carried it, and the clock readings just
// before that send.
struct TimeReportSend {
    std::chrono::system_clock::time_point clockRead;
    std::chrono::steady_clock::time_point steadyAtRead;
    std::optional<platform::LocalTime> sent;
    std::chrono::system_clock::time_point second;  // the one `sent` names
};

class Session {
public:
    Session(device::CHidManager& manager, const SyncRequest& request, const SyncEnvironment& environment,
            const SyncProgress& progress)
        : m_manager(manager), m_request(request), m_environment(environment), m_clocks(environment.clocks),
          m_progress(progress)
    {}

    SyncReport Run()
    {
        if (!m_environment.wait(m_request.settleDelay) || Stopping()) {
            return Ended(SyncOutcome::Interrupted);
        }
        Notify(m_progress.lookingForDevice);
        if (!FindDevice()) {
            const std::optional<device::OpenResult>& refused = m_manager.RefusedOpen();
            const SyncOutcome outcome = NothingFoundOutcome(m_manager.AccessDeniedCount(), refused.has_value());
            if (outcome == SyncOutcome::OpenFailed) {
                m_report.openError = refused->systemError;
            }
            return Ended(outcome);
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
    bool Stopping() const { return m_environment.stopRequested(); }

    static void Notify(const std::function<void()>& progress)
    {
        if (progress) {
            progress();
        }
    }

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
        if (m_environment.lockDevice) {
            platform::DeviceLockFailure failure = platform::DeviceLockFailure::None;
            m_lock = m_environment.lockDevice(m_report.device->strPath, m_environment.wait, m_request.lockTimeout,
                                              failure);
            if (failure == platform::DeviceLockFailure::Busy) {
                return SyncOutcome::DeviceBusy;
            }
        }
        if (Stopping()) {
            return SyncOutcome::Interrupted;
        }
        return std::nullopt;
    }

    // Refuses a year the device cannot hold. A refusal is read twice, the
    // second time after readingClock, so that a clock set just before it is
    // seen and one set after it is the caller's to act on.
    bool LocalTimeFitsTheDevice()
    {
        if (LocalYearFitsTheDevice()) {
            return true;  // the time report reads the clock again
        }
        Notify(m_progress.readingClock);
        return LocalYearFitsTheDevice();
    }

    bool LocalYearFitsTheDevice()
    {
        const std::optional<platform::LocalTime> now = m_clocks.localTimeAt(m_clocks.systemNow());
        m_report.refusedYear.reset();
        if (now && !IsDeviceYear(now->wYear)) {
            m_report.refusedYear = now->wYear;
            return false;
        }
        return true;  // unreadable: the time report is left out later, and the outcome says so
    }

    ExchangeResult ExchangeTimed(const device::CommandPayload& payload)
    {
        const auto start = m_clocks.steadyNow();
        ExchangeResult result;
        device::ExchangeTimes times;
        result.succeeded = m_manager.Exchange(payload, &times);
        result.took = m_clocks.steadyNow() - start;
        result.status = times.status;
        result.systemError = times.systemError;
        // A send that failed may have waited for the kernel to give up on it;
        // that says nothing about how long a send takes.
        if (result.succeeded && times.sendStart && times.sendEnd) {
            result.send = duration_cast<microseconds>(*times.sendEnd - *times.sendStart);
            result.lead = duration_cast<microseconds>(*times.sendEnd - start);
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

    // Notes the first command of the sequence that failed, and how.
    void NoteFailure(int command, const ExchangeResult& exchange)
    {
        if (exchange.succeeded || m_report.failedCommand) {
            return;
        }
        m_report.failedCommand = CommandFailure{.command = command,
                                                .status = exchange.status,
                                                .systemError = exchange.systemError,
                                                .unanswered = exchange.took >= kUnansweredExchange};
    }

    // Command 2 is expected to take as long as command 1 did, and the time
    // report's pause and send as long as command 1's; the pause puts the time
    // report's arrival a little before the start of a second (see
    // kCoarseAlignmentLead).
    void AlignBeforeCommand2(const ExchangeResult& command1)
    {
        const microseconds timeReportLead =
            command1.lead.value_or(duration_cast<microseconds>(device::kTransferPause));
        const auto untilArrival = duration_cast<milliseconds>(command1.took + timeReportLead);
        const milliseconds now = MillisecondOfSecond(m_clocks.systemNow());
        Pause(CoarseAlignmentPause(now, untilArrival));
    }

    // Whatever a stop says: once command 1 has gone out, the time report is
    // timed whole.
    void Pause(microseconds pause)
    {
        if (pause.count() > 0) {
            m_environment.alignmentWait(pause);
            m_aligned += pause;
        }
    }

    // Sends the sequence, and again with fresh timing while the time report
    // misses (the caller not stopping). The last sequence's outcome stands;
    // one that missed when alignment was asked for is a failure.
    bool SendUntilOnTime()
    {
        const bool aligned = m_request.alignToSecond;
        for (int sequence = 1;; ++sequence) {
            m_report.timing.reset();
            m_report.failedCommand.reset();
            const bool succeeded = SendClockSequence();
            if (m_report.timing) {
                m_report.timing->sequences = sequence;
            }
            if (!succeeded || !m_report.timing) {
                return succeeded;
            }
            if (ShouldSendAgain(*m_report.timing, aligned) && !Stopping()) {
                continue;
            }
            if (OnTime(*m_report.timing, aligned)) {
                return true;
            }
            m_report.notAligned = aligned;
            return !aligned;
        }
    }

    // Sends the four commands in order; the time report is made just before
    // its send (see MakeTimeReport).
    bool SendClockSequence()
    {
        const ExchangeResult command1 = ExchangeTimed(BuildCommand1());
        NoteFailure(1, command1);
        if (EndsTheSequence(command1)) {
            return false;
        }
        if (m_request.alignToSecond) {
            AlignBeforeCommand2(command1);
        }
        const ExchangeResult command2 = ExchangeTimed(BuildCommand2());
        NoteFailure(2, command2);
        if (EndsTheSequence(command2)) {
            return false;
        }
        const ExchangeResult timeReport = SendTimeReport(PredictedSend(command1.send, command2.send));
        NoteFailure(3, timeReport);
        if (EndsTheSequence(timeReport)) {
            return false;
        }
        if (m_report.timing) {
            m_report.timing->command1Send = command1.send.value_or(microseconds(0));
            m_report.timing->command2Send = command2.send.value_or(microseconds(0));
        }
        // Without a time report (no local time to send) command 4 still
        // closes the sequence, so the device is not left halfway.
        const bool allSucceeded = command1.succeeded && command2.succeeded && timeReport.succeeded;
        const ExchangeResult command4 = ExchangeTimed(BuildCommand4());
        NoteFailure(4, command4);
        return command4.succeeded && allSucceeded;
    }

    // The time report's exchange. Each of its sends (the first, and the one
    // after a 0xFF) is made after the manager's pause: aligned, then the
    // clock read, and the second named that the send is predicted to reach
    // the device in. The arrival noted is that of the send the device took.
    ExchangeResult SendTimeReport(microseconds predictedSend)
    {
        TimeReportSend made;
        device::ExchangeTimes times;
        const auto start = m_clocks.steadyNow();
        const microseconds alignedBefore = m_aligned;
        ExchangeResult result;
        const device::PayloadAtSend payloadAtSend = [this, predictedSend, &made](bool resend) {
            return MakeTimeReport(predictedSend, resend, made);
        };
        result.succeeded = m_manager.Exchange(payloadAtSend, &times);
        // The alignment inside says nothing about whether the device answers.
        result.took = m_clocks.steadyNow() - start - (m_aligned - alignedBefore);
        result.status = times.status;
        result.systemError = times.systemError;
        m_report.sent = made.sent;
        m_report.sentAt = made.sent ? std::optional(made.second) : std::nullopt;
        const auto taken = times.resendEnd ? times.resendEnd : times.sendEnd;
        if (result.succeeded && taken) {
            NoteArrival({made.clockRead, made.steadyAtRead, *taken, predictedSend}, times.resendEnd.has_value());
        }
        return result;
    }

    // Aligned, waits until the send would reach the device at the target,
    // then reads the clock. The local time of the second it will name is made
    // before the wait, so that only the send lies between the reading and the
    // arrival.
    std::optional<device::CommandPayload> MakeTimeReport(microseconds predictedSend, bool resend,
                                                         TimeReportSend& made)
    {
        Notify(m_progress.readingClock);
        std::optional<std::chrono::system_clock::time_point> named;
        if (m_request.alignToSecond) {
            const auto pauseFrom = [predictedSend, resend](std::chrono::system_clock::time_point now) {
                const microseconds phase = MicrosecondOfSecond(now);
                return resend ? ResendAlignmentPause(phase, predictedSend) : SendAlignmentPause(phase, predictedSend);
            };
            const auto now = m_clocks.systemNow();
            NameTheSecond(SecondToSend(now + pauseFrom(now) + predictedSend), named, made);
            Pause(pauseFrom(m_clocks.systemNow()));
        }
        made.clockRead = m_clocks.systemNow();
        made.steadyAtRead = m_clocks.steadyNow();
        // Not aligned, or a wait that ended half a second late: the second
        // named is made now.
        NameTheSecond(SecondToSend(made.clockRead + predictedSend), named, made);
        return made.sent ? std::optional(BuildTimeCommand(*made.sent)) : std::nullopt;
    }

    // The local time of `second`, made unless it is the one already `named`.
    void NameTheSecond(std::chrono::system_clock::time_point second,
                       std::optional<std::chrono::system_clock::time_point>& named, TimeReportSend& made)
    {
        if (named == second) {
            return;
        }
        named = second;
        made.second = second;
        made.sent = m_clocks.localTimeAt(second);
        if (made.sent && !IsDeviceYear(made.sent->wYear)) {
            made.sent.reset();  // the clock was stepped out of range since the check
        }
    }

    void NoteArrival(const ArrivalReadings& readings, bool resent)
    {
        SyncTiming timing = MeasureArrival(readings);
        timing.resent = resent;
        timing.timeReportSend = duration_cast<microseconds>(readings.sendEnd - readings.steadyAtRead);
        m_report.timing = timing;
    }

    device::CHidManager& m_manager;
    const SyncRequest& m_request;
    const SyncEnvironment& m_environment;
    const SyncClocks& m_clocks;
    const SyncProgress& m_progress;
    SyncReport m_report;
    std::shared_ptr<void> m_lock;  // held until the session ends
    microseconds m_aligned{0};     // the alignment pauses made so far
};

}  // namespace

std::shared_ptr<void> LockDeviceNode(const std::string& node, const platform::Waiter& wait,
                                     std::chrono::milliseconds timeout, platform::DeviceLockFailure& failure)
{
    return platform::DeviceLock::AcquireShared(node, wait, timeout, &failure);
}

SyncReport RunSyncSession(device::CHidManager& manager, const SyncRequest& request,
                          const SyncEnvironment& environment, const SyncProgress& progress)
{
    return Session(manager, request, environment, progress).Run();
}

}  // namespace halvern::protocol
