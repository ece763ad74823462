// How far a device's clock is off right after the tool has set it, measured
// at the device: a uhid virtual clock inside the test machine stamps, on the
// clock the tool reads, the moment it answers the time report; the error is
// that moment minus the local second the report names. Runs the real job on
// the real HID stack against a device that answers each transfer in 1 ms and
// one that takes 400 ms, 50 synchronisations of each timing, interleaved so
// that all of them meet the same conditions:
//
//   previous   the nominal 10 ms pause plus the measured sends, aligned
//              once before command 2, one sequence
//   measured   predicted from the measured intervals, aligned again before
//              the clock reading, sent again on a miss
//   sched-rr   as measured, with the process at SCHED_RR (1 ms device only)
//
// It also prints, from the intervals every run measures, how far each way of
// predicting the time report's interval would have missed, and how far the
// host's measured arrival is from the device's own stamp.
//
// Run by hand with bench/vm_clock_error.sh, which boots the test machine with
// this program and loads the host meanwhile.
#include "clock_sequence.h"
#include "protocol/sync_session.h"
#include "virtual_clock.h"

#include <sched.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <functional>
#include <map>
#include <string>
#include <vector>

namespace {

using namespace halvern;
using std::chrono::microseconds;

constexpr int kRuns = 50;

struct Summary {
    double median = 0, p95 = 0, max = 0;
};

// By the nearest rank.
Summary Summarise(std::vector<double> values)
{
    Summary s;
    if (values.empty()) {
        return s;
    }
    std::sort(values.begin(), values.end());
    const auto rank = [&values](double q) {
        const auto index = static_cast<std::size_t>(std::ceil(q * static_cast<double>(values.size()))) - 1;
        return values[std::min(index, values.size() - 1)];
    };
    s.median = rank(0.5);
    s.p95 = rank(0.95);
    s.max = values.back();
    return s;
}

double Ms(microseconds d)
{
    return static_cast<double>(d.count()) / 1000.0;
}

enum class Variant { Previous, Measured, RealTime };

const char* Name(Variant v)
{
    switch (v) {
    case Variant::Previous: return "previous";
    case Variant::Measured: return "measured";
    case Variant::RealTime: return "sched-rr";
    }
    return "?";
}

// The process at SCHED_RR for the run; false when it may not be.
bool SetRealTime(bool on)
{
    sched_param param{};
    param.sched_priority = on ? 1 : 0;
    return sched_setscheduler(0, on ? SCHED_RR : SCHED_OTHER, &param) == 0;
}

struct Results {
    std::vector<double> absErrors;    // at the device, ms, last time report of each run
    std::vector<double> hostOffsets;  // device error minus the host's measured arrival, ms
    int runs = 0, resent = 0, atLeastASecond = 0, missing = 0;
};

// What a way of predicting the time report's interval would have missed by.
using Predictor = std::function<microseconds(const protocol::SyncTiming&)>;

}  // namespace

int main()
{
    const std::vector<std::pair<std::string, Predictor>> predictors = {
        {"shorter of 1 and 2",
         [](const protocol::SyncTiming& t) { return std::min(t.command1Lead, t.command2Lead); }},
        {"mean of 1 and 2", [](const protocol::SyncTiming& t) { return (t.command1Lead + t.command2Lead) / 2; }},
        {"command 2", [](const protocol::SyncTiming& t) { return t.command2Lead; }},
        {"command 1", [](const protocol::SyncTiming& t) { return t.command1Lead; }},
    };
    const bool realTimeAllowed = SetRealTime(true) && SetRealTime(false);
    bool complete = true;
    std::printf("%-8s %-9s %5s %10s %10s %10s %7s %7s %20s\n", "device", "timing", "syncs", "median ms", "p95 ms",
                "max ms", ">= 1 s", "resent", "device-host ms (med)");
    std::map<std::string, std::vector<double>> predictorMisses;
    for (const int delayMs : {1, 400}) {
        hwtest::VirtualClock clock("bench-" + std::to_string(delayMs), {.answerDelayMs = delayMs});
        if (!clock.Node()) {
            std::fprintf(stderr, "%s\n", clock.Problem().c_str());
            return 1;
        }
        device::CHidManager manager(device::MakeHidapiBackend());
        manager.SetFilter(hwtest::kVendorId, hwtest::kProductId);
        std::vector<Variant> variants = {Variant::Previous, Variant::Measured};
        if (delayMs == 1 && realTimeAllowed) {
            variants.push_back(Variant::RealTime);
        }
        std::map<Variant, Results> results;
        for (int i = 0; i < kRuns; ++i) {
            for (std::size_t k = 0; k < variants.size(); ++k) {
                const Variant variant = variants[(k + static_cast<std::size_t>(i)) % variants.size()];
                protocol::SyncRequest request;
                request.settleDelay = std::chrono::milliseconds(0);
                if (variant == Variant::Previous) {
                    request.prediction = protocol::ArrivalPrediction::NominalPause;
                    request.sendAgainWhenMissed = false;
                    request.alignAgainBeforeClockReading = false;
                }
                const std::size_t before = clock.SetReports().size();
                if (variant == Variant::RealTime) {
                    SetRealTime(true);
                }
                const protocol::SyncReport report = protocol::RunSyncSession(manager, request);
                if (variant == Variant::RealTime) {
                    SetRealTime(false);
                }
                const auto reports = clock.SetReports();
                Results& r = results[variant];
                ++r.runs;
                const bool whole = reports.size() >= before + 4 && (reports.size() - before) % 4 == 0;
                const auto error = whole ? hwtest::TimeReportError(reports[reports.size() - 2]) : std::nullopt;
                if (!error || !reports[reports.size() - 2].answeredAt || !report.timing) {
                    ++r.missing;
                    continue;
                }
                const double errorMs = error->count() * 1000.0;
                r.absErrors.push_back(std::abs(errorMs));
                r.atLeastASecond += std::abs(errorMs) >= 1000 ? 1 : 0;
                r.resent += report.timing->sequences > 1 ? 1 : 0;
                r.hostOffsets.push_back(errorMs - Ms(report.timing->measuredArrival));
                if (variant != Variant::RealTime) {
                    for (const auto& [name, predict] : predictors) {
                        const microseconds miss = report.timing->timeReportLead - predict(*report.timing);
                        predictorMisses[std::to_string(delayMs) + " ms, " + name].push_back(std::abs(Ms(miss)));
                    }
                }
            }
        }
        for (const Variant variant : variants) {
            const Results& r = results[variant];
            const Summary s = Summarise(r.absErrors);
            const Summary offset = Summarise(r.hostOffsets);
            std::printf("%-8s %-9s %5zu %10.1f %10.1f %10.1f %7d %7d %20.2f\n",
                        (std::to_string(delayMs) + " ms").c_str(), Name(variant), r.absErrors.size(), s.median, s.p95,
                        s.max, r.atLeastASecond, r.resent, offset.median);
            complete = complete && r.missing == 0;
        }
    }
    std::printf(
        "\n|miss| of the time report's interval by predictor, ms (all previous and measured runs,\n"
        "last sequence):\n%-30s %10s %10s %10s\n",
        "device, predictor", "median", "p95", "max");
    for (const auto& [name, misses] : predictorMisses) {
        const Summary s = Summarise(misses);
        std::printf("%-30s %10.2f %10.2f %10.2f\n", name.c_str(), s.median, s.p95, s.max);
    }
    if (!realTimeAllowed) {
        std::printf("\nSCHED_RR not allowed here: no sched-rr runs\n");
    }
    return complete ? 0 : 1;
}
