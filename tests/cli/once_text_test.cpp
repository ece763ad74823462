// What a single run prints: the labelled lines of the texts the job sets,
// and the message on standard error for each way a run can end.
#include "cli/once_text.h"

#include <gtest/gtest.h>

#include <csignal>

namespace halvern::cli {
namespace {

using protocol::SyncOutcome;

struct RunEndCase {
    const char* name;
    RunEnd end;
    std::string message;

    friend void PrintTo(const RunEndCase& c, std::ostream* os) { *os << c.name; }
};

class RunEndMessageTest : public testing::TestWithParam<RunEndCase> {};

TEST_P(RunEndMessageTest, SaysWhyARunFailedEvenQuietly)
{
    EXPECT_EQ(RunEndMessage(GetParam().end), GetParam().message);
}

constexpr platform::UsbIds kIds{0x0C45, 0x800B};

RunEnd EndOf(SyncOutcome outcome, int signal, platform::UsbIds ids, bool quiet, std::string node = {})
{
    return RunEnd{.outcome = outcome, .stopSignal = signal, .ids = ids, .node = std::move(node), .quiet = quiet};
}

const std::string kNoAccessHint =
    "halvern-sync: the device is there, but its /dev/hidraw* nodes may not be opened by this user.\n"
    "halvern-sync: The udev rule 70-halvern.rules (package halvern-sync) gives the user at the local seat\n"
    "halvern-sync: access; install it and replug the device, or run halvern-sync as root.\n";

INSTANTIATE_TEST_SUITE_P(
    Table, RunEndMessageTest,
    testing::Values(
        RunEndCase{"Succeeded", EndOf(SyncOutcome::Succeeded, 0, kIds, false), ""},
        RunEndCase{"SucceededDespiteASignal", EndOf(SyncOutcome::Succeeded, SIGTERM, kIds, false), ""},
        RunEndCase{"Failed", EndOf(SyncOutcome::Failed, 0, kIds, false),
                   "halvern-sync: time correction of device 0C45:800B failed\n"},
        RunEndCase{"FailedQuietly", EndOf(SyncOutcome::Failed, SIGTERM, kIds, true),
                   "halvern-sync: time correction of device 0C45:800B failed\n"},
        RunEndCase{"NoDeviceQuietly", EndOf(SyncOutcome::NoDevice, 0, {0x1234, 0xABCD}, true),
                   "halvern-sync: no device 1234:ABCD found\n"},
        RunEndCase{"NoDeviceQuietlyAtANode", EndOf(SyncOutcome::NoDevice, 0, kIds, true, "/dev/hidraw7"),
                   "halvern-sync: no device 0C45:800B found at /dev/hidraw7\n"},
        RunEndCase{"NoDeviceSaysWhatToTry", EndOf(SyncOutcome::NoDevice, 0, {0x1234, 0xABCD}, false),
                   "halvern-sync: no device 1234:ABCD found\n"
                   "halvern-sync: is it plugged in? 'lsusb -d 1234:abcd' lists it; 'halvern-sync --list' "
                   "shows the clock devices this user can see;\n"
                   "halvern-sync: --vid and --pid choose another device.\n"},
        RunEndCase{"NoDeviceAtANodeSaysWhatToTry", EndOf(SyncOutcome::NoDevice, 0, kIds, false, "/dev/hidraw7"),
                   "halvern-sync: no device 0C45:800B found at /dev/hidraw7\n"
                   "halvern-sync: is it plugged in? 'lsusb -d 0c45:800b' lists it; 'halvern-sync --list' "
                   "shows the clock devices this user can see;\n"
                   "halvern-sync: --vid and --pid choose another device, and --device another node.\n"},
        RunEndCase{"DeviceBusy", EndOf(SyncOutcome::DeviceBusy, 0, kIds, true),
                   "halvern-sync: device 0C45:800B stayed locked by another program; nothing was sent\n"},
        RunEndCase{"NoAccess", EndOf(SyncOutcome::NoAccess, 0, kIds, false), kNoAccessHint},
        RunEndCase{"NoAccessQuietly", EndOf(SyncOutcome::NoAccess, 0, kIds, true),
                   "halvern-sync: no access to device 0C45:800B (see the udev rule 70-halvern.rules)\n"},
        RunEndCase{"Stopped", EndOf(SyncOutcome::Interrupted, SIGTERM, kIds, false),
                   "halvern-sync: stopped by SIGTERM\n"},
        RunEndCase{"StoppedQuietly", EndOf(SyncOutcome::Interrupted, SIGINT, kIds, true), ""},
        RunEndCase{"StoppedByAnotherSignal", EndOf(SyncOutcome::Interrupted, SIGHUP, kIds, false),
                   "halvern-sync: stopped by signal 1\n"},
        RunEndCase{"StoppedWithoutASignal", EndOf(SyncOutcome::Interrupted, 0, kIds, false),
                   "halvern-sync: stopped by SIGINT\n"},
        RunEndCase{
            "ClockNotSetQuietly",
            RunEnd{.outcome = SyncOutcome::ClockNotSet, .ids = kIds, .node = {}, .quiet = true, .refusedYear = 1970},
            "halvern-sync: the system clock is not set (local year 1970, the device holds 2000 "
            "to 2255); nothing was sent\n"}),
    [](const testing::TestParamInfo<RunEndCase>& nameInfo) { return std::string(nameInfo.param.name); });

TEST(TextLines, AreLabelledSanitisedAndEndTheLine)
{
    EXPECT_EQ(ModelNameLine(L"Sim Clock"), "Model name: Sim Clock\n");
    EXPECT_EQ(ModelVersionLine(L"105"), "Model version: 105\n");
    EXPECT_EQ(StatusLine(L"Device Connected"), "Status: Device Connected\n");
    EXPECT_EQ(ModelNameLine(L"Evil\nStatus: Time Correction Successful"),
              "Model name: Evil\xEF\xBF\xBDStatus: Time Correction Successful\n");
    EXPECT_EQ(ModelNameLine(L""), "Model name: \n");
}

TEST(TextLines, TheFinalStatusCarriesTheMiss)
{
    using std::chrono::microseconds;
    const auto timing = [](int missUs, int sequences) {
        protocol::SyncTiming t;
        t.miss = microseconds(missUs);
        t.sequences = sequences;
        return std::optional(t);
    };
    struct Case {
        std::optional<protocol::SyncTiming> timing;
        const char* line;
    };
    const Case cases[] = {
        {std::nullopt, "Status: Time Correction Failed\n"},
        {timing(400, 1), "Status: Time Correction Failed (miss +0.4 ms)\n"},
        {timing(-1'260, 1), "Status: Time Correction Failed (miss -1.3 ms)\n"},
        {timing(0, 1), "Status: Time Correction Failed (miss +0.0 ms)\n"},
        {timing(3'000, 2), "Status: Time Correction Failed (miss +3.0 ms, 2 sequences)\n"},
        {timing(175'240, 3), "Status: Time Correction Failed (miss +175.2 ms, 3 sequences)\n"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(FinalStatusLine(L"Time Correction Failed", c.timing), c.line);
    }
}

}  // namespace
}  // namespace halvern::cli
