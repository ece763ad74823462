// What --status prints: the verdict line, one line per device, and all of it
// as one JSON object.
#include "cli/status_text.h"
#include "zone_test_support.h"

#include <gtest/gtest.h>

#include <span>
#include <vector>

namespace halvern::cli {
namespace {

using protocol::SyncOutcome;
using std::chrono::hours;
using std::chrono::microseconds;

// 2026-12-15 08:05:07 UTC, the zone these tests run in.
const WallTime kEnded = WallTime(std::chrono::seconds(1'797'321'907));
constexpr const char* kUtc = "UTC0";

TEST(VerdictLine, NamesTheHealthAsAMonitoringCheckDoes)
{
    const std::pair<Health, const char*> cases[] = {{Health::Ok, "HALVERN-SYNC OK - summary\n"},
                                                    {Health::Warning, "HALVERN-SYNC WARNING - summary\n"},
                                                    {Health::Critical, "HALVERN-SYNC CRITICAL - summary\n"},
                                                    {Health::Unknown, "HALVERN-SYNC UNKNOWN - summary\n"},
                                                    {static_cast<Health>(7), "HALVERN-SYNC UNKNOWN - summary\n"}};
    for (const auto& [health, line] : cases) {
        EXPECT_EQ(VerdictLine(Verdict{health, "summary", std::nullopt}), line);
    }
}

// The performance data after "|", in the plugins' syntax
// 'label'=value[unit];warn;crit;min;max, when state was read.
TEST(VerdictLine, CarriesThePerformanceData)
{
    const struct {
        Verdict::Figures figures;
        const char* data;
    } cases[] = {
        {{2, 0, microseconds(1'240), std::nullopt}, "'clocks'=2;;;0; 'failing'=0;;;0; 'worst_miss'=1.240ms;4;20;0;"},
        {{3, 1, microseconds(25'000), 3}, "'clocks'=3;;3:;0; 'failing'=1;;;0; 'worst_miss'=25.000ms;4;20;0;"},
        {{0, 0, std::nullopt, 1}, "'clocks'=0;;1:;0; 'failing'=0;;;0;"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(PerformanceData(c.figures), c.data);
        EXPECT_EQ(VerdictLine(Verdict{Health::Ok, "summary", c.figures}),
                  std::string("HALVERN-SYNC OK - summary | ") + c.data + "\n");
    }
    EXPECT_EQ(StatusUsageLine("unrecognised option '--x'"),
              "HALVERN-SYNC UNKNOWN - unrecognised option '--x'; see halvern-sync --help\n");
}

DeviceState SetDevice(std::optional<SyncOutcome> outcome)
{
    DeviceState state;
    state.node = "/dev/hidraw3";
    state.ids = {0x0C45, 0x800B};
    state.port = "pci-0000:00:14.0-usb-0:2:1.3";
    state.model = "Sim Clock";
    state.version = "105";
    state.phase = DevicePhase::Resting;
    state.outcome = outcome;
    state.ended = kEnded;
    state.lastSet = kEnded - hours(1);
    state.miss = microseconds(400);
    state.nextTry = kEnded + hours(1);
    return state;
}

TEST(DeviceStatusLine, SaysHowTheLastSynchronisationEndedAndWhatComesNext)
{
    const platform::zone_test::ScopedTz zone(kUtc);
    DeviceState fresh;
    fresh.node = "/dev/hidraw3";
    EXPECT_EQ(DeviceStatusLine(fresh), "/dev/hidraw3: not set yet\n");

    EXPECT_EQ(DeviceStatusLine(SetDevice(SyncOutcome::Succeeded)),
              "/dev/hidraw3: Sim Clock: Time Correction Successful at 08:05:07 (miss +0.4 ms), next 09:05:07\n");
    // After a failure, when the clock was last set.
    EXPECT_EQ(DeviceStatusLine(SetDevice(SyncOutcome::Failed)),
              "/dev/hidraw3: Sim Clock: Time Correction Failed at 08:05:07 (miss +0.4 ms), last set 07:05:07, next "
              "09:05:07\n");
    DeviceState busy = SetDevice(SyncOutcome::DeviceBusy);
    busy.model = "Evil\x1b[2J";
    busy.ended.reset();
    busy.miss.reset();
    busy.nextTry.reset();
    EXPECT_EQ(DeviceStatusLine(busy),
              "/dev/hidraw3: Evil\\x1B[2J: Device busy (locked by another program), last set 07:05:07\n");
}

// One member of a fixed schema: its key, and its value for an object with
// everything known and for one with as little known as there can be.
struct SchemaMember {
    const char* key;
    const char* known;
    const char* unknown;
};

std::string ObjectOf(std::span<const SchemaMember> schema, bool known)
{
    std::string object;
    for (const SchemaMember& member : schema) {
        object += std::string(object.empty() ? "{" : ",") + "\"" + member.key +
                  "\":" + (known ? member.known : member.unknown);
    }
    return object + "}";
}

// --status --json has one shape: every key always there, null when unknown;
// "pid" is the USB product id wherever it comes, the service's process is
// "process_id".
TEST(StatusJson, HasEveryKeyAlwaysWithNullWhenUnknown)
{
    const platform::zone_test::ScopedTz zone(kUtc);
    const SchemaMember device[] = {
        {"node", R"("/dev/hidraw3")", R"("/dev/hidraw4")"},
        {"vid", R"("0C45")", R"("0C45")"},
        {"pid", R"("800B")", R"("800B")"},
        {"port", R"("pci-0000:00:14.0-usb-0:2:1.3")", "null"},
        {"serial", R"("A1")", "null"},
        {"model", R"("Sim Clock")", "null"},
        {"version", R"("105")", "null"},
        {"phase", R"("resting")", R"("due")"},
        {"outcome", R"("open-failed")", "null"},
        {"reason", R"("Too many open files")", "null"},
        {"ended", R"("2026-12-15T08:05:07+00:00")", "null"},
        {"last_set", R"("2026-12-15T07:05:07+00:00")", "null"},
        {"failing_since", R"("2026-12-15T08:00:07+00:00")", "null"},
        {"sent", R"("2026-12-15T08:05:07+00:00")", "null"},
        {"miss_ms", "0.400", "null"},
        {"next_try", R"("2026-12-15T09:05:07+00:00")", "null"},
    };
    const SchemaMember service[] = {
        {"process_id", "42", "null"},
        {"started", R"("2026-12-15T06:05:07+00:00")", "null"},
        {"version", R"("1.0.0.2")", "null"},
        {"written", R"("2026-12-15T08:05:07+00:00")", "null"},
    };
    DeviceState full = SetDevice(SyncOutcome::OpenFailed);
    full.reason = "Too many open files";
    full.serial = "A1";
    full.failingSince = kEnded - std::chrono::minutes(5);
    full.sent = kEnded;
    DeviceState bare;
    bare.node = "/dev/hidraw4";
    bare.ids = {0x0C45, 0x800B};
    const Verdict::Figures figures{2, 1, microseconds(400), 2};
    const std::string devicesKnown = "[" + ObjectOf(device, true) + "," + ObjectOf(device, false) + "]";
    const SchemaMember top[] = {
        {"status", R"("warning")", R"("unknown")"},
        {"exit", "1", "3"},
        {"summary", R"("1 of 2 failing")", R"("no state")"},
        {"clocks", "2", "null"},
        {"failing", "1", "null"},
        {"worst_miss_ms", "0.400", "null"},
        {"expected", "2", "null"},
        {"service", nullptr, "null"},
        {"devices", nullptr, "[]"},
    };
    const std::string serviceKnown = ObjectOf(service, true);
    std::vector<SchemaMember> topKnown(std::begin(top), std::end(top));
    topKnown[7].known = serviceKnown.c_str();
    topKnown[8].known = devicesKnown.c_str();
    EXPECT_EQ(StatusJson(Verdict{Health::Warning, "1 of 2 failing", figures},
                         ServiceState{42, kEnded - hours(2), "1.0.0.2", kEnded}, {full, bare}),
              ObjectOf(topKnown, true) + "\n");
    EXPECT_EQ(StatusJson(Verdict{Health::Unknown, "no state", std::nullopt}, std::nullopt, {}),
              ObjectOf(top, false) + "\n");
    // A service that names no version.
    const std::string unversioned =
        StatusJson(Verdict{Health::Ok, "", std::nullopt}, ServiceState{42, kEnded, "", kEnded}, {});
    EXPECT_NE(unversioned.find(R"("service":{"process_id":42,"started":"2026-12-15T08:05:07+00:00","version":null,)"
                                   R"("written":"2026-12-15T08:05:07+00:00"})"),
              std::string::npos)
        << unversioned;
}

}  // namespace
}  // namespace halvern::cli
