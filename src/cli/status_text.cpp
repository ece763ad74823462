#include "cli/status_text.h"

#include "cli/json_text.h"
#include "cli/printable_text.h"
#include "cli/program_text.h"
#include "cli/sync_text.h"
#include "protocol/arrival_timing.h"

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
    void Text(std::string_view key, std::string_view text) { object.AddOrNull(key, ToPrintableArgument(text)); }
    void Time(std::string_view key, const std::optional<WallTime>& at) { object.AddOrNull(key, at); }
    void Miss(const std::optional<std::chrono::microseconds>& miss)
    {
        object.AddRaw("miss_ms", miss ? JsonMilliseconds(*miss) : std::string("null"));
    }
};

std::string NumberOrNull(const std::optional<int>& number)
{
    return number ? std::to_string(*number) : std::string("null");
}

// One value of the performance data: 'label'=value[unit];warn;crit;min;max.
std::string PerformanceValue(std::string_view label, std::string_view value, std::string_view warn,
                             std::string_view crit)
{
    return "'" + std::string(label) + "'=" + std::string(value) + ";" + std::string(warn) + ";" + std::string(crit) +
           ";0;";
}

}  // namespace

std::string PerformanceData(const Verdict::Figures& figures)
{
    // Fewer clocks than expected is critical: the range "N:".
    const std::string clocksCrit = figures.expected ? std::to_string(*figures.expected) + ":" : std::string();
    std::string data = PerformanceValue("clocks", std::to_string(figures.clocks), "", clocksCrit) + " " +
                       PerformanceValue("failing", std::to_string(figures.failing), "", "");
    if (figures.worstMiss) {
        data += " " + PerformanceValue("worst_miss", JsonMilliseconds(*figures.worstMiss) + "ms",
                                       std::to_string(protocol::kResendBound.count()),
                                       std::to_string(protocol::kMissBound.count()));
    }
    return data;
}

std::string VerdictLine(const Verdict& verdict)
{
    std::string line = "HALVERN-SYNC " +
                       std::string(HealthName(verdict.health, {"OK", "WARNING", "CRITICAL", "UNKNOWN"})) + " - " +
                       verdict.summary;
    if (verdict.figures) {
        line += " | " + PerformanceData(*verdict.figures);
    }
    return line + "\n";
}

std::string StatusUsageLine(std::string_view error)
{
    return VerdictLine(Verdict{Health::Unknown, std::string(error) + "; see " + std::string(kProgramName) + " --help",
                               std::nullopt});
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
    const std::optional<Verdict::Figures>& figures = verdict.figures;
    json.AddRaw("clocks", NumberOrNull(figures ? std::optional(figures->clocks) : std::nullopt));
    json.AddRaw("failing", NumberOrNull(figures ? std::optional(figures->failing) : std::nullopt));
    json.AddRaw("worst_miss_ms",
                figures && figures->worstMiss ? JsonMilliseconds(*figures->worstMiss) : std::string("null"));
    json.AddRaw("expected", NumberOrNull(figures ? figures->expected : std::nullopt));
    if (service) {
        JsonObject serviceJson;
        serviceJson.AddRaw("process_id", std::to_string(service->pid));
        serviceJson.AddOrNull("started", std::optional(service->started));
        serviceJson.AddOrNull("version", ToPrintableArgument(service->version));
        serviceJson.AddOrNull("written", std::optional(service->written));
        json.AddRaw("service", serviceJson.Text());
    } else {
        json.AddRaw("service", "null");
    }
    std::string array;
    for (const DeviceState& device : devices) {
        JsonObject object;
        AddIdentity(object, device, JsonShape::Fixed);
        StatusFields fields{object};
        VisitStateFields(device, fields);
        array += (array.empty() ? "" : ",") + object.Text();
    }
    json.AddRaw("devices", "[" + array + "]");
    return json.Text() + "\n";
}

}  // namespace halvern::cli
