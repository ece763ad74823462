#include "cli/follow_text.h"

#include "cli/json_text.h"
#include "cli/printable_text.h"
#include "cli/program_text.h"
#include "cli/sync_text.h"
#include "platform/local_time.h"
#include "platform/version.h"
#include "protocol/commands.h"

#include <cstring>

namespace halvern::cli {

std::string FollowStartLine(const WantedDevices& wanted, const SyncOptions& options)
{
    const std::size_t count = wanted.interfaces.size();
    std::string followed;
    if (wanted.byMarks) {
        const std::string clocks =
            count == 0 ? "clocks" : std::to_string(count) + (count == 1 ? " clock" : " clocks");
        followed = clocks + (options.idsGiven ? " " + IdsText(options.ids) : std::string()) +
                   " marked by the udev rule";
    } else {
        followed = "clocks " + IdsText(options.ids);
    }
    std::string line = std::string(kProgramName) + " " + platform::kVersion + ": following " + followed;
    if (count == 0) {
        line += ", none plugged in yet";
    }
    for (std::size_t i = 0; i < count; ++i) {
        line += (i == 0 ? ": " : ", ") + ToPrintableDevicePath(wanted.interfaces[i].path);
    }
    return line + "\n";
}

std::string FollowSyncLine(const std::string& node, const protocol::SyncReport& report,
                           const std::optional<WallTime>& nextTry)
{
    std::string line = ToPrintableDevicePath(node) + ": ";
    if (report.device && !report.device->strProduct.empty()) {
        line += ToPrintableUtf8(report.device->strProduct) + ": ";
    }
    line += OutcomeText(report.outcome, report.refusedYear.value_or(0));
    if (const std::string reason = FailureReason(report); !reason.empty()) {
        line += ": " + reason;
    }
    if (report.sent) {
        line += ", sent " + platform::LocalTimeText(*report.sent, platform::TimeTextPrecision::Seconds);
        if (report.timing) {
            line += TimingNote(*report.timing);
        }
    }
    if (nextTry && report.outcome != protocol::SyncOutcome::Succeeded) {
        line += "; next try " + LocalClockText(*nextTry);
    }
    return line + "\n";
}

std::string FollowJsonLine(const DeviceState& device, const protocol::SyncReport& report,
                           const std::optional<WallTime>& nextTry)
{
    JsonObject json;
    AddIdentity(json, device);
    if (report.device) {
        json.Add("model", ToPrintableUtf8(report.device->strProduct));
        json.Add("version", ToPrintableUtf8(protocol::FormatModelVersion(report.device->nReleaseNumber)));
    }
    json.Add("outcome", protocol::FactsOf(report.outcome).key);
    json.Add("sent", report.sentAt);
    if (report.timing) {
        const protocol::SyncTiming& t = *report.timing;
        json.AddRaw("predicted_arrival_ms", JsonMilliseconds(t.predictedArrival));
        json.AddRaw("measured_arrival_ms", JsonMilliseconds(t.measuredArrival));
        json.AddRaw("miss_ms", JsonMilliseconds(t.miss));
        json.AddRaw("sequences", std::to_string(t.sequences));
    }
    if (report.outcome == protocol::SyncOutcome::Failed && report.failedCommand) {
        const protocol::CommandFailure& failure = *report.failedCommand;
        json.AddRaw("failed_command", std::to_string(failure.command));
        if (failure.status) {
            json.AddRaw("device_status", std::to_string(*failure.status));
        } else if (failure.systemError != 0) {
            json.Add("error", std::strerror(failure.systemError));
        }
    }
    if (report.outcome != protocol::SyncOutcome::Succeeded) {
        json.Add("next_try", nextTry);
    }
    return json.Text() + "\n";
}

}  // namespace halvern::cli
