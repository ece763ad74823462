// What --status prints: the verdict line, one line per device, and all of it
// as one JSON object.
#include "cli/status_text.h"
#include "zone_test_support.h"

#include <gtest/gtest.h>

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
        EXPECT_EQ(VerdictLine(Verdict{health, "summary"}), line);
    }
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

TEST(StatusJson, OneObjectWithTheVerdictTheServiceAndEveryDevice)
{
    const platform::zone_test::ScopedTz zone(kUtc);
    const ServiceState service{42, kEnded - hours(2), "1.0.0.2", kEnded};
    EXPECT_EQ(StatusJson(Verdict{Health::Ok, "1 clock right"}, service, {SetDevice(SyncOutcome::Succeeded)}),
              R"({"status":"ok","exit":0,"summary":"1 clock right",)"
              R"("service":{"pid":42,"started":"2026-12-15T06:05:07+00:00","version":"1.0.0.2"},)"
              R"("devices":[{"node":"/dev/hidraw3","vid":"0C45","pid":"800B","port":"pci-0000:00:14.0-usb-0:2:1.3",)"
              R"("model":"Sim Clock","version":"105","phase":"resting","outcome":"succeeded",)"
              R"("ended":"2026-12-15T08:05:07+00:00","last_set":"2026-12-15T07:05:07+00:00","miss_ms":0.400,)"
              R"("next_try":"2026-12-15T09:05:07+00:00"}]})"
              "\n");
    DeviceState fresh;
    fresh.node = "/dev/hidraw4";
    fresh.ids = {0x0C45, 0x800B};
    EXPECT_EQ(StatusJson(Verdict{Health::Critical, "1 of 2 failing"}, std::nullopt, {fresh, fresh}),
              R"({"status":"critical","exit":2,"summary":"1 of 2 failing","devices":[)"
              R"({"node":"/dev/hidraw4","vid":"0C45","pid":"800B","phase":"due"},)"
              R"({"node":"/dev/hidraw4","vid":"0C45","pid":"800B","phase":"due"}]})"
              "\n");
    EXPECT_EQ(StatusJson(Verdict{Health::Unknown, "no state"}, std::nullopt, {}),
              R"({"status":"unknown","exit":3,"summary":"no state","devices":[]})"
              "\n");
}

}  // namespace
}  // namespace halvern::cli
