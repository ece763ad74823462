// A whole synchronisation against a simulated clock whose every answer comes
// from the fuzz input: the status byte and length of each reply, which sends
// fail, how long each transfer takes, from which send on the device stops
// answering, when a stop comes, and the local time it starts at. Time is
// simulated: nothing waits for real. Besides crashes and sanitizer reports,
// it stops when
//  - a send goes out after the device stopped answering (an unanswered
//    exchange ends the synchronisation);
//  - more sequences go out than a synchronisation may send;
//  - a time report goes out while the local time lies outside the years the
//    device holds, or carries no valid date;
//  - the outcome says succeeded without a time report in the device's years.
#include "protocol/commands.h"
#include "protocol/sync_session.h"
#include "fake_clock.h"
#include "sim_hid_backend.h"

#include <fuzzer/FuzzedDataProvider.h>

#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <vector>

namespace {

using namespace std::chrono;
using halvern::sim::SimHidBackend;
using halvern::sim::SimInterface;
using halvern::sim::SimReply;
using halvern::sim::SimTransfer;

const std::string kNode = "/dev/hidraw0";

void Fail(const char* why)
{
    std::fprintf(stderr, "fuzz_sync_session: %s\n", why);
    std::abort();
}

bool IsTimeReport(const std::array<std::uint8_t, 65>& report)
{
    return report[1] == 0 && report[2] == 0 && report[3] == 0x5A && report[63] == 0xAA && report[64] == 0x55;
}

bool CarriesAValidDate(const std::array<std::uint8_t, 65>& report)
{
    const int month = report[5];
    const int day = report[6];
    return month >= 1 && month <= 12 && day >= 1 && day <= 31 && report[7] < 24 && report[8] < 60 && report[9] < 60 &&
           report[11] < 7;
}

std::optional<std::uint16_t> LocalYear(system_clock::time_point at)
{
    const std::optional<halvern::platform::LocalTime> local = halvern::platform::ReadLocalTime(at);
    return local ? std::optional(local->wYear) : std::nullopt;
}

SimReply ConsumeReply(FuzzedDataProvider& input)
{
    SimReply reply;
    reply.result = input.ConsumeIntegralInRange(-1, 65);
    // Mostly the answers a device gives: success, "send again", a refusal.
    switch (input.ConsumeIntegralInRange(0, 3)) {
    case 0: reply.status = 0x01; break;
    case 1: reply.status = 0xFF; break;
    default: reply.status = input.ConsumeIntegral<std::uint8_t>(); break;
    }
    return reply;
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***)
{
    setenv("TZ", "UTC", 1);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    FuzzedDataProvider input(data, size);
    // Any moment from 1960 to 2261 (where the system clock's nanoseconds end),
    // to the microsecond. The simulated machine's clocks move only when the
    // run waits or a transfer takes time.
    const system_clock::time_point start =
        system_clock::time_point(seconds(input.ConsumeIntegralInRange<std::int64_t>(-315'619'200, 9'200'000'000)) +
                                 microseconds(input.ConsumeIntegralInRange(0, 999'999)));
    const auto time =
        halvern::test::FakeClock::Fixed({.system = start, .steady = steady_clock::time_point(hours(1))});

    auto backend = std::make_shared<SimHidBackend>();
    SimInterface clock;
    clock.path = kNode;
    backend->Plug(clock);
    std::vector<SimReply> replies(input.ConsumeIntegralInRange<std::size_t>(0, 40));
    for (SimReply& reply : replies) {
        reply = ConsumeReply(input);
    }
    backend->ScriptReplies(kNode, replies);
    std::set<int> failingSends;
    for (int i = input.ConsumeIntegralInRange(0, 4); i > 0; --i) {
        failingSends.insert(input.ConsumeIntegralInRange(0, 30));
    }
    backend->FailSends(kNode, failingSends);
    std::vector<microseconds> sendTimes(32);
    for (microseconds& took : sendTimes) {
        took = microseconds(input.ConsumeIntegralInRange(0, 600'000));
    }
    const int silentAfterSend = input.ConsumeIntegralInRange(-1, 30);
    std::optional<std::size_t> silentFromTransfer;
    backend->OnSend([&](const std::string& path, int sendIndex) {
        time->Pass(sendTimes[static_cast<std::size_t>(sendIndex) % sendTimes.size()]);
        if (sendIndex == silentAfterSend) {
            backend->SetSilent(path, true);
            silentFromTransfer = backend->Transfers().size();
        }
    });
    backend->SetTimeoutWait([time](milliseconds wait) { time->Pass(wait); });

    const int stopAfterChecks = input.ConsumeIntegralInRange(-1, 200);
    int checks = 0;
    halvern::device::CHidManager manager(backend, time->PassingWait(), time->SteadyClock());
    halvern::protocol::SyncRequest request;
    request.filter = halvern::device::DeviceFilter{halvern::platform::UsbIds{0x0C45, 0x800B}, {}};
    request.settleDelay = milliseconds(0);
    request.alignToSecond = input.ConsumeBool();
    halvern::protocol::SyncEnvironment environment;
    environment.lockDevice = {};
    environment.wait = time->PassingWait();
    environment.stopRequested = [&checks, stopAfterChecks] {
        return stopAfterChecks >= 0 && ++checks > stopAfterChecks;
    };
    environment.clocks.systemNow = time->SystemClock();
    environment.clocks.steadyNow = time->SteadyClock();
    environment.alignmentWait = time->PassingPreciseWait();

    const halvern::protocol::SyncReport report = halvern::protocol::RunSyncSession(manager, request, environment);

    const std::vector<SimTransfer> transfers = backend->Transfers();
    int sends = 0;
    bool timeReportSent = false;
    for (std::size_t i = 0; i < transfers.size(); ++i) {
        const SimTransfer& transfer = transfers[i];
        if (transfer.kind != SimTransfer::Kind::Send) {
            continue;
        }
        ++sends;
        if (silentFromTransfer && i >= *silentFromTransfer) {
            Fail("a send after the device stopped answering");
        }
        if (IsTimeReport(transfer.report)) {
            timeReportSent = true;
            if (!CarriesAValidDate(transfer.report)) {
                Fail("a time report without a valid date");
            }
        }
    }
    // Each sequence is four exchanges of at most two sends.
    if (sends > halvern::protocol::kMostSequences * 4 * 2) {
        Fail("more sequences than a synchronisation sends");
    }
    const std::optional<std::uint16_t> yearAtStart = LocalYear(start);
    const std::optional<std::uint16_t> yearAtEnd = LocalYear(time->SystemNow());
    const bool outsideTheDeviceYears = yearAtStart && yearAtEnd && !halvern::protocol::IsDeviceYear(*yearAtStart) &&
                                       !halvern::protocol::IsDeviceYear(*yearAtEnd);
    if (outsideTheDeviceYears && (timeReportSent || sends > 0)) {
        Fail("a command went out while the local time lay outside the device's years");
    }
    if (report.outcome == halvern::protocol::SyncOutcome::Succeeded &&
        (!report.sent || !halvern::protocol::IsDeviceYear(report.sent->wYear) || !timeReportSent)) {
        Fail("succeeded without a time report in the device's years");
    }
    if (report.timing && report.timing->sequences > halvern::protocol::kMostSequences) {
        Fail("more sequences reported than sent");
    }
    return 0;
}
