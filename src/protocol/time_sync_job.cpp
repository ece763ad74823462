#include "protocol/time_sync_job.h"

#include "protocol/commands.h"

#include <optional>

namespace halvern::protocol {
namespace {

// What the job shows of the device it talks to.
struct ShownDevice {
    std::wstring strProduct;
    std::uint32_t nReleaseNumber = 0;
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
    return ShownDevice{first.strProduct, first.nReleaseNumber};
}

std::chrono::milliseconds MillisecondOfSecond(std::chrono::system_clock::time_point t)
{
    const auto sinceEpoch = std::chrono::duration_cast<std::chrono::milliseconds>(t.time_since_epoch());
    return std::chrono::milliseconds((sinceEpoch.count() % 1000 + 1000) % 1000);
}

// Sends the four commands in order, all of them whatever each one's outcome.
// The clock is read once, after command 2 has been answered. Command 2 is
// expected to take as long as command 1 did; the pause between them puts
// the clock reading at the start of a second.
bool SendClockSequence(device::CHidManager& manager, const TimeSyncEnvironment& environment)
{
    const auto command1Start = environment.steadyNow();
    bool allSucceeded = manager.Exchange(BuildCommand1());
    if (environment.alignToSecond) {
        const auto command1Duration =
            std::chrono::duration_cast<std::chrono::milliseconds>(environment.steadyNow() - command1Start);
        const auto pause =
            SecondAlignmentPause(MillisecondOfSecond(environment.systemNow()), command1Duration);
        if (pause.count() > 0) {
            environment.wait(pause);  // cut short by a stop: the sequence goes on at once
        }
    }
    allSucceeded = manager.Exchange(BuildCommand2()) && allSucceeded;
    const platform::LocalTime now = environment.localTime();
    allSucceeded = manager.Exchange(BuildTimeCommand(now)) && allSucceeded;
    allSucceeded = manager.Exchange(BuildCommand4()) && allSucceeded;
    return allSucceeded;
}

}  // namespace

std::chrono::milliseconds SecondAlignmentPause(std::chrono::milliseconds millisecondOfSecond,
                                               std::chrono::milliseconds predictedDuration)
{
    const auto endPhase = (millisecondOfSecond + predictedDuration) % std::chrono::milliseconds(1000);
    if (endPhase < kAlignmentWindow) {
        return std::chrono::milliseconds(0);
    }
    return (std::chrono::milliseconds(1000) + kAlignmentTarget - endPhase) % std::chrono::milliseconds(1000);
}

TimeSyncOutcome RunTimeSyncJob(device::CHidManager& manager, const TimeSyncEnvironment& environment,
                               const TimeSyncOutputs& outputs)
{
    if (!environment.wait(environment.settleDelay) || environment.stopRequested()) {
        return TimeSyncOutcome::Interrupted;
    }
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
    if (environment.stopRequested()) {
        return TimeSyncOutcome::Interrupted;
    }
    SetText(outputs.setModelName, shown->strProduct);
    SetText(outputs.setModelVersion, FormatModelVersion(shown->nReleaseNumber));
    SetText(outputs.setStatus, kStatusDeviceConnected);

    // Once the first command has gone out the sequence is finished, so the
    // device is never left with half of it.
    const bool succeeded = SendClockSequence(manager, environment);
    if (!environment.stopRequested()) {
        SetText(outputs.setStatus, succeeded ? kStatusTimeCorrected : kStatusTimeCorrectionFailed);
    }
    return succeeded ? TimeSyncOutcome::Succeeded : TimeSyncOutcome::Failed;
}

}  // namespace halvern::protocol
