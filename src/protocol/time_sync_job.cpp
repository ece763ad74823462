#include "protocol/time_sync_job.h"

#include "platform/device_lock.h"
#include "protocol/commands.h"

#include <optional>

namespace halvern::protocol {
namespace {

using std::chrono::duration_cast;
using std::chrono::microseconds;
using std::chrono::milliseconds;

// What the job shows of the device it talks to.
struct ShownDevice {
    std::wstring strProduct;
    std::uint32_t nReleaseNumber = 0;
    std::string strPath;
};

void SetText(const std::function<void(const std::wstring&)>& output, const std::wstring& text)
{
    if (output) {
        output(text);
    }
}

// Closes what the last job opened, opens the wanted device afresh and marks
// the manager ready. The device the job talks to, or nothing.
std::optional<ShownDevice> ReopenDevice(device::CHidManager& manager)
{
    manager.CloseAll();
    manager.Refresh();
    manager.m_bReady = true;
    if (manager.m_devices.empty()) {
        return std::nullopt;
    }
    const device::HidDeviceEntry& first = *manager.m_devices.front();
    return ShownDevice{first.strProduct, first.nReleaseNumber, first.strPath};
}

milliseconds MillisecondOfSecond(std::chrono::system_clock::time_point t)
{
    const auto sinceEpoch = duration_cast<milliseconds>(t.time_since_epoch());
    return milliseconds((sinceEpoch.count() % 1000 + 1000) % 1000);
}

// The manager's pauses follow the job's wait while the job runs, so that a
// stop cuts them short too.
class PauseScope {
public:
    PauseScope(device::CHidManager& manager, const platform::Waiter& wait)
        : m_manager(manager), m_before(manager.SetPause(wait))
    {}
    ~PauseScope() { m_manager.SetPause(std::move(m_before)); }
    PauseScope(const PauseScope&) = delete;
    PauseScope& operator=(const PauseScope&) = delete;

private:
    device::CHidManager& m_manager;
    platform::Waiter m_before;
};

// One command's exchange, with what the timing needs of it.
struct ExchangeResult {
    bool succeeded = false;
    std::chrono::steady_clock::duration took{};
    std::optional<microseconds> send;  // the send's duration, when it went through
};

ExchangeResult ExchangeTimed(device::CHidManager& manager, const TimeSyncEnvironment& environment,
                             const CommandPayload& payload)
{
    const auto start = environment.steadyNow();
    ExchangeResult result;
    result.succeeded = manager.Exchange(payload);
    result.took = environment.steadyNow() - start;
    const auto send = duration_cast<microseconds>(manager.LastSendDuration());
    // A send that failed may have waited for the kernel to give up on it;
    // that says nothing about how long a send takes.
    if (send.count() > 0 && result.succeeded) {
        result.send = send;
    }
    return result;
}

// Sends the four commands in order. Once a stop is requested, the first
// exchange that fails ends the sequence: the device is not answering, and
// the owner is waiting. The clock is read once, after command 2 has been
// answered; the report carries the second of the moment it is predicted to
// reach the device. Command 2 is expected to take as long as command 1 did;
// the pause between them puts that moment at the start of a second.
bool SendClockSequence(device::CHidManager& manager, const TimeSyncEnvironment& environment)
{
    const auto endedByStop = [&environment](const ExchangeResult& r) {
        return !r.succeeded && environment.stopRequested();
    };
    const ExchangeResult command1 = ExchangeTimed(manager, environment, BuildCommand1());
    if (endedByStop(command1)) {
        return false;
    }
    if (environment.alignToSecond) {
        const auto untilArrival =
            duration_cast<milliseconds>(command1.took + PredictedTimeToArrival(command1.send, command1.send));
        const milliseconds pause = AlignmentPause(MillisecondOfSecond(environment.systemNow()), untilArrival);
        if (pause.count() > 0) {
            environment.wait(pause);  // cut short by a stop: the sequence goes on at once
        }
    }
    const ExchangeResult command2 = ExchangeTimed(manager, environment, BuildCommand2());
    if (endedByStop(command2)) {
        return false;
    }
    const auto arrival = environment.systemNow() + PredictedTimeToArrival(command1.send, command2.send);
    const std::optional<platform::LocalTime> sent = environment.localTimeAt(SecondToSend(arrival));
    bool allSucceeded = command1.succeeded && command2.succeeded && sent.has_value();
    // Without a local time there is no time report to send; command 4 still
    // closes the sequence, so the device is not left halfway.
    if (sent) {
        const bool command3 = manager.Exchange(BuildTimeCommand(*sent));
        if (!command3 && environment.stopRequested()) {
            return false;
        }
        allSucceeded = command3 && allSucceeded;
    }
    return manager.Exchange(BuildCommand4()) && allSucceeded;
}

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

std::function<SequenceLock(const std::string& devicePath)> LockDeviceNode(platform::Waiter wait)
{
    return [wait = std::move(wait)](const std::string& devicePath) {
        return platform::DeviceLock::AcquireShared(devicePath, wait, kLongestSequence);
    };
}

TimeSyncOutcome RunTimeSyncJob(device::CHidManager& manager, const TimeSyncEnvironment& environment,
                               const TimeSyncOutputs& outputs)
{
    if (!environment.wait(environment.settleDelay) || environment.stopRequested()) {
        return TimeSyncOutcome::Interrupted;
    }
    const PauseScope pauses(manager, environment.wait);
    const std::optional<ShownDevice> shown = ReopenDevice(manager);
    if (!shown) {
        if (manager.AccessDeniedCount() > 0) {
            if (!environment.stopRequested()) {
                SetText(outputs.setStatus, kStatusNoAccess);
            }
            return TimeSyncOutcome::NoAccess;
        }
        return TimeSyncOutcome::NoDevice;
    }
    const SequenceLock lock = environment.lockDevice ? environment.lockDevice(shown->strPath) : nullptr;
    if (environment.stopRequested()) {
        return TimeSyncOutcome::Interrupted;
    }
    SetText(outputs.setModelName, shown->strProduct);
    SetText(outputs.setModelVersion, FormatModelVersion(shown->nReleaseNumber));
    SetText(outputs.setStatus, kStatusDeviceConnected);

    // Once the first command has gone out the sequence is finished (unless a
    // stop meets a device that does not answer), so the device is never left
    // with half of it.
    const bool succeeded = SendClockSequence(manager, environment);
    if (!environment.stopRequested()) {
        SetText(outputs.setStatus, succeeded ? kStatusTimeCorrected : kStatusTimeCorrectionFailed);
    }
    return succeeded ? TimeSyncOutcome::Succeeded : TimeSyncOutcome::Failed;
}

}  // namespace halvern::protocol
