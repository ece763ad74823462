#include "cli/follow_text.h"

#include "cli/json_text.h"
#include "cli/printable_text.h"
#include "cli/program_text.h"
#include "cli/sync_text.h"
#include "platform/local_time.h"
#include "platform/version.h"
#include "protocol/commands.h"

namespace halvern::cli {

std::string FollowStartLine(const std::optional<platform::UsbIds>& ids, const std::vector<std::string>& nodes)
{
    const std::string followed = ids ? "devices " + IdsText(*ids) : std::string("the clock devices udev marks");
    std::string line = std::string(kProgramName) + " " + platform::kVersion + ": following " + followed + ", " +
                       std::to_string(nodes.size()) + (nodes.size() == 1 ? " interface" : " interfaces");
    for (std::size_t i = 0; i < nodes.size(); ++i) {
        line += (i == 0 ? ": " : ", ") + ToPrintableArgument(nodes[i]);
    }
    return line + "\n";
}

std::string FollowSyncLine(const std::string& node, const protocol::SyncReport& report)
{
    std::string line = ToPrintableArgument(node) + ": ";
    if (report.device && !report.device->strProduct.empty()) {
        line += ToPrintableUtf8(report.device->strProduct) + ": ";
    }
    line += OutcomeText(report.outcome, report.refusedYear.value_or(0));
    if (report.sent) {
        line += ", sent " + platform::LocalTimeText(*report.sent, platform::TimeTextPrecision::Seconds);
        if (report.timing) {
            line += TimingNote(*report.timing);
        }
    }
    return line + "\n";
}

std::string FollowJsonLine(const DeviceState& device, const protocol::SyncReport& report)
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
    return json.Text() + "\n";
}

}  // namespace halvern::cli
