#include "cli/status_text.h"

#include "cli/json_text.h"
#include "cli/printable_text.h"
#include "cli/sync_text.h"

#include <array>

namespace halvern::cli {
namespace {

// The name of a verdict's health, from a table in the order of Health;
// the last one, Unknown's, for any value past it.
std::string_view HealthName(Health health, const std::array<std::string_view, 4>& names)
{
    const auto index = static_cast<std::size_t>(health);
    return names[index < names.size() ? index : names.size() - 1];
}

// A device's --status fields into its JSON object, as VisitStateFields
// hands them over.
struct StatusFields {
    JsonObject& object;
    void Text(std::string_view key, std::string_view text) { object.AddKnown(key, ToPrintableArgument(text)); }
    void Time(std::string_view key, const std::optional<WallTime>& at) { object.Add(key, at); }
    void Miss(const std::optional<std::chrono::microseconds>& miss)
    {
        if (miss) {
            object.AddRaw("miss_ms", JsonMilliseconds(*miss));
        }
    }
};

}  // namespace

std::string VerdictLine(const Verdict& verdict)
{
    return "HALVERN-SYNC " + std::string(HealthName(verdict.health, {"OK", "WARNING", "CRITICAL", "UNKNOWN"})) +
           " - " + verdict.summary + "\n";
}

std::string DeviceStatusLine(const DeviceState& state)
{
    std::string line = ToPrintableDevicePath(state.node) + ":";
    if (!state.model.empty()) {
        line += " " + ToPrintableArgument(state.model) + ":";
    }
    if (!state.outcome) {
        line += " not set yet";
    } else {
        line += " " + OutcomeText(*state.outcome, 0);
        if (state.ended) {
            line += " at " + LocalClockText(*state.ended);
        }
        if (state.miss) {
            line += " (miss " + MissText(*state.miss) + ")";
        }
    }
    if (state.lastSet && state.outcome != protocol::SyncOutcome::Succeeded) {
        line += ", last set " + LocalClockText(*state.lastSet);
    }
    if (state.nextTry) {
        line += ", next " + LocalClockText(*state.nextTry);
    }
    return line + "\n";
}

std::string StatusJson(const Verdict& verdict, const std::optional<ServiceState>& service,
                       const std::vector<DeviceState>& devices)
{
    JsonObject json;
    json.Add("status", HealthName(verdict.health, {"ok", "warning", "critical", "unknown"}));
    json.AddRaw("exit", std::to_string(static_cast<int>(verdict.health)));
    json.Add("summary", verdict.summary);
    if (service) {
        JsonObject serviceJson;
        serviceJson.AddRaw("pid", std::to_string(service->pid));
        serviceJson.Add("started", std::optional(service->started));
        serviceJson.Add("version", ToPrintableArgument(service->version));
        json.AddRaw("service", serviceJson.Text());
    }
    std::string array;
    for (const DeviceState& device : devices) {
        JsonObject object;
        AddIdentity(object, device);
        StatusFields fields{object};
        VisitStateFields(device, fields);
        array += (array.empty() ? "" : ",") + object.Text();
    }
    json.AddRaw("devices", "[" + array + "]");
    return json.Text() + "\n";
}

}  // namespace halvern::cli
