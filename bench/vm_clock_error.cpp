// How far a device's clock is off right after the tool has set it, measured
// at the device: a uhid virtual clock inside the test machine stamps, on the
// clock the tool reads, the moment it answers the time report; the error is
// that moment minus the local second the report names. Runs the real job on
// the real HID stack, 50 times against a device that answers each transfer in
// 1 ms and 50 times against one that takes 400 ms.
//
// Run by hand with bench/vm_clock_error.sh, which boots the test machine with
// this program and keeps both host cores busy meanwhile.
#include "clock_sequence.h"
#include "protocol/sync_session.h"
#include "virtual_clock.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <string>
#include <vector>

namespace {

using namespace halvern;

struct Summary {
    double median = 0, p95 = 0, max = 0;
    int atLeastASecond = 0;
};

// By the nearest rank; `errors` holds absolute errors in milliseconds.
Summary Summarise(std::vector<double> errors)
{
    std::sort(errors.begin(), errors.end());
    const auto rank = [&errors](double q) {
        const auto index = static_cast<std::size_t>(std::ceil(q * static_cast<double>(errors.size()))) - 1;
        return errors[std::min(index, errors.size() - 1)];
    };
    Summary s;
    s.median = rank(0.5);
    s.p95 = rank(0.95);
    s.max = errors.back();
    s.atLeastASecond =
        static_cast<int>(std::count_if(errors.begin(), errors.end(), [](double e) { return e >= 1000; }));
    return s;
}

}  // namespace

int main()
{
    constexpr int runs = 50;
    std::printf("%-22s %5s %10s %10s %10s %8s\n", "device answers in", "syncs", "median ms", "p95 ms", "max ms",
                ">= 1 s");
    bool complete = true;
    for (const int delayMs : {1, 400}) {
        hwtest::VirtualClock clock("bench-" + std::to_string(delayMs), {.answerDelayMs = delayMs});
        if (!clock.Node()) {
            std::fprintf(stderr, "%s\n", clock.Problem().c_str());
            return 1;
        }
        device::CHidManager manager(device::MakeHidapiBackend());
        manager.SetFilter(hwtest::kVendorId, hwtest::kProductId);
        protocol::SyncRequest request;
        request.settleDelay = std::chrono::milliseconds(0);
        for (int i = 0; i < runs; ++i) {
            protocol::RunSyncSession(manager, request);
        }
        std::vector<double> errors;
        const auto reports = clock.SetReports();
        for (std::size_t i = 2; i < reports.size(); i += 4) {
            if (const auto error = hwtest::TimeReportError(reports[i]); error && reports[i].answeredAt) {
                errors.push_back(std::abs(error->count()) * 1000.0);
            }
        }
        if (errors.size() != static_cast<std::size_t>(runs)) {
            complete = false;
        }
        if (errors.empty()) {
            continue;
        }
        const Summary s = Summarise(errors);
        std::printf("%-22s %5zu %10.1f %10.1f %10.1f %8d\n", (std::to_string(delayMs) + " ms").c_str(), errors.size(),
                    s.median, s.p95, s.max, s.atLeastASecond);
    }
    return complete ? 0 : 1;
}
