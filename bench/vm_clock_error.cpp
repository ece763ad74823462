// How far a device's clock is off right after the tool has set it, measured
// at the device: a uhid virtual clock inside the test machine stamps, on the
// clock the tool reads, the moment it answers the time report; the error is
// that moment minus the local second the report names. Runs against a device
// that answers each transfer in 1 ms, one that takes 400 ms, and one that
// answers 1 ms but asks for every time report again (0xFF), 50
// synchronisations of each timing, interleaved so that all of them meet the
// same conditions:
//
//   previous   the timing before the time report was made at its send: the
//              clock read before the time report's exchange, its 10 ms pause
//              and send predicted from commands 1 and 2, the fine pause
//              rounded to the millisecond, aiming 1 ms into the second; a
//              resend after 0xFF neither aligned nor measured. Reproduced
//              here (PreviousTiming) so that both run side by side.
//   current    protocol::RunSyncSession as the tool runs it.
//   spun       (with HALVERN_BENCH_SPUN_US or HALVERN_BENCH_STAGED_US) the
//              current timing with its alignment waits spinning out that
//              many microseconds, or woken that long before their end first.
//
// It also prints, from the sends every current run measures, how far each
// way of predicting the time report's send would have missed, and how far
// the host's measured arrival is from the device's own stamp.
//
// Run by hand with bench/vm_clock_error.sh, which boots the test machine with
// this program and loads the host meanwhile.
#include "clock_sequence.h"
#include "protocol/commands.h"
#include "protocol/sync_session.h"
#include "virtual_clock.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdlib>
#include <cstdio>
#include <functional>
#include <map>
#include <string>
#include <thread>
#include <vector>

namespace {

using namespace halvern;
using std::chrono::duration_cast;
using std::chrono::microseconds;
using std::chrono::milliseconds;

// Synchronisations of each timing on each device; HALVERN_BENCH_RUNS sets
// another number for a quick look.
int Runs()
{
    const char* text = std::getenv("HALVERN_BENCH_RUNS");
    const int runs = text != nullptr ? std::atoi(text) : 0;
    return runs > 0 ? runs : 50;
}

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

// What a run says of itself: how many sequences it sent, where it measured
// the time report's arrival, and whether it called the result a success.
struct RunOutcome {
    bool succeeded = false;
    bool notAligned = false;
    int sequences = 0;
    std::optional<microseconds> measuredArrival;
    std::optional<protocol::SyncTiming> timing;  // current only
};

// The timing as it was before (see the top of this file), on the same manager
// and device; no lock, no progress texts.
class PreviousTiming {
public:
    explicit PreviousTiming(device::CHidManager& manager) : m_manager(manager) {}

    RunOutcome Run()
    {
        RunOutcome outcome;
        if (m_manager.Reopen(device::DeviceFilter{platform::UsbIds{hwtest::kVendorId, hwtest::kProductId}, {}})
                .empty()) {
            return outcome;
        }
        for (int sequence = 1; sequence <= protocol::kMostSequences; ++sequence) {
            outcome.sequences = sequence;
            microseconds miss{0};
            outcome.succeeded = SendSequence(outcome.measuredArrival, miss);
            if (!outcome.succeeded || !outcome.measuredArrival) {
                break;
            }
            const auto beyond = [](microseconds d) { return std::chrono::abs(d) > protocol::kMissBound; };
            if (!beyond(miss) && !beyond(*outcome.measuredArrival - kTarget)) {
                break;
            }
        }
        return outcome;
    }

private:
    static constexpr microseconds kTarget{1000};

    struct Exchanged {
        bool succeeded = false;
        std::chrono::steady_clock::duration took{};
        std::optional<microseconds> lead;  // from just before the exchange to the end of its first send
    };

    static microseconds UntilTheTarget(microseconds phase, microseconds untilArrival)
    {
        constexpr microseconds kSecond{1'000'000};
        return ((kTarget - (phase + untilArrival) % kSecond) % kSecond + kSecond) % kSecond;
    }

    Exchanged Exchange(const device::CommandPayload& payload, device::ExchangeTimes* times = nullptr)
    {
        device::ExchangeTimes own;
        device::ExchangeTimes& stamps = times != nullptr ? *times : own;
        const auto start = std::chrono::steady_clock::now();
        Exchanged result;
        result.succeeded = m_manager.Exchange(payload, &stamps);
        result.took = std::chrono::steady_clock::now() - start;
        if (result.succeeded && stamps.sendEnd) {
            result.lead = duration_cast<microseconds>(*stamps.sendEnd - start);
        }
        return result;
    }

    bool SendSequence(std::optional<microseconds>& measuredArrival, microseconds& miss)
    {
        measuredArrival.reset();
        const Exchanged command1 = Exchange(protocol::BuildCommand1());
        const microseconds lead1 = command1.lead.value_or(duration_cast<microseconds>(device::kTransferPause));
        // Before command 2: 30 ms early, within 2 ms is close enough.
        const auto phaseMs =
            duration_cast<milliseconds>(protocol::MicrosecondOfSecond(std::chrono::system_clock::now()));
        const auto coarse =
            duration_cast<milliseconds>(UntilTheTarget(phaseMs, duration_cast<milliseconds>(command1.took + lead1)));
        if (coarse > milliseconds(2) && std::chrono::seconds(1) - coarse > milliseconds(2) &&
            coarse > milliseconds(30)) {
            std::this_thread::sleep_for(coarse - milliseconds(30));
        }
        const Exchanged command2 = Exchange(protocol::BuildCommand2());
        const microseconds lead = command2.lead ? std::min(lead1, *command2.lead) : lead1;
        // Just before the clock reading, to the nearest millisecond.
        const auto fine = std::chrono::round<milliseconds>(
            UntilTheTarget(protocol::MicrosecondOfSecond(std::chrono::system_clock::now()), lead));
        if (fine <= milliseconds(500)) {
            std::this_thread::sleep_for(fine);
        }
        const auto clockRead = std::chrono::system_clock::now();
        const auto steadyAtRead = std::chrono::steady_clock::now();
        const auto named = std::chrono::round<std::chrono::seconds>(clockRead + lead);
        const std::optional<platform::LocalTime> local = platform::ReadLocalTime(named);
        bool succeeded = command1.succeeded && command2.succeeded && local.has_value();
        if (local) {
            device::ExchangeTimes times;
            const Exchanged report = Exchange(protocol::BuildTimeCommand(*local), &times);
            succeeded = succeeded && report.succeeded;
            // The first send, whatever the device answered to it.
            if (report.succeeded && times.sendEnd) {
                const auto measured = clockRead + (*times.sendEnd - steadyAtRead);
                measuredArrival = duration_cast<microseconds>(measured - named);
                miss = duration_cast<microseconds>(measured - (clockRead + lead));
            }
        }
        return m_manager.Exchange(protocol::BuildCommand4()) && succeeded;
    }

    device::CHidManager& m_manager;
};

// The third timing's alignment wait: a sleep woken `staged` before the end
// (none: not woken early), then a sleep until `spun` before the end, then a
// spin.
struct VariantWait {
    microseconds spun{500};
    std::optional<microseconds> staged;
};

void WaitAsVariant(microseconds duration, const VariantWait& how)
{
    const auto deadline = std::chrono::steady_clock::now() + duration;
    if (how.staged && duration > *how.staged) {
        std::this_thread::sleep_until(deadline - *how.staged);
    }
    if (duration > how.spun) {
        std::this_thread::sleep_until(deadline - how.spun);
    }
    while (std::chrono::steady_clock::now() < deadline) {}
}

std::optional<microseconds> MicrosecondsFrom(const char* variable)
{
    const char* text = std::getenv(variable);
    const long value = text != nullptr ? std::atol(text) : 0;
    return value > 0 ? std::optional(microseconds(value)) : std::nullopt;
}

// HALVERN_BENCH_SPUN_US, HALVERN_BENCH_STAGED_US: a third timing, the
// current one with its alignment waits spinning out that many microseconds,
// or first woken that many microseconds before their end.
std::optional<VariantWait> SpunVariant()
{
    const auto spun = MicrosecondsFrom("HALVERN_BENCH_SPUN_US");
    const auto staged = MicrosecondsFrom("HALVERN_BENCH_STAGED_US");
    if (!spun && !staged) {
        return std::nullopt;
    }
    return VariantWait{spun.value_or(microseconds(500)), staged};
}

RunOutcome RunCurrent(device::CHidManager& manager, std::optional<VariantWait> how = std::nullopt)
{
    protocol::SyncRequest request;
    request.settleDelay = milliseconds(0);
    request.filter = device::DeviceFilter{platform::UsbIds{hwtest::kVendorId, hwtest::kProductId}, {}};
    protocol::SyncEnvironment environment;
    if (how) {
        environment.alignmentWait = [how](microseconds d) { WaitAsVariant(d, *how); };
    }
    const protocol::SyncReport report = protocol::RunSyncSession(manager, request, environment);
    RunOutcome outcome;
    outcome.succeeded = report.outcome == protocol::SyncOutcome::Succeeded;
    outcome.notAligned = report.notAligned;
    if (report.timing) {
        outcome.sequences = report.timing->sequences;
        outcome.measuredArrival = report.timing->measuredArrival;
        outcome.timing = report.timing;
    }
    return outcome;
}

enum class Variant { Previous, Current, Spun };

const char* Name(Variant v)
{
    switch (v) {
    case Variant::Previous: return "previous";
    case Variant::Current: return "current";
    case Variant::Spun: return "spun";
    }
    return "?";
}

RunOutcome RunVariant(Variant variant, device::CHidManager& manager, PreviousTiming& previous)
{
    switch (variant) {
    case Variant::Previous: return previous.Run();
    case Variant::Current: return RunCurrent(manager);
    case Variant::Spun: return RunCurrent(manager, SpunVariant());
    }
    return {};
}

// A device answer later than its own delay plus this was held up in the test
// machine (the device's process not run), not by the tool.
constexpr int kPromptAnswerMs = 3;

struct Results {
    std::vector<double> absErrors;     // at the device, ms, the last time report of each run
    std::vector<double> signedErrors;  // the same with their sign
    std::vector<double> hostOffsets;   // device error minus the host's measured arrival, ms
    std::vector<double> aligned;       // current: predicted arrival against the target, ms
    std::vector<double> misses;        // current: measured minus predicted arrival, ms
    // At the device, for the time report it took: when it arrived against
    // the second it names, and how long the device then took to answer (its
    // own delay, and whatever kept the machine from running it meanwhile).
    std::vector<double> reached, answeredAfter;
    // |error| of the runs whose device answered within its own delay and
    // kPromptAnswer: what the timing achieves when nothing stalled the
    // device itself (a uhid device is a process in the same machine).
    std::vector<double> promptErrors;
    int runs = 0, resent = 0, failed = 0, atLeastASecond = 0, missing = 0;
};

// What a way of predicting the time report's send would have missed by.
using Predictor = std::function<microseconds(const protocol::SyncTiming&)>;

struct Device {
    std::string name;
    hwtest::ClockOptions options;
};

// The time report the device took last: with 0xFF answers, the send after
// the last 0xFF. Nothing when the last sequence is not whole.
std::optional<hwtest::ReceivedReport> LastTakenTimeReport(const std::vector<hwtest::ReceivedReport>& reports,
                                                          std::size_t before)
{
    if (reports.size() < before + 4 || hwtest::Hex(reports.back().bytes) != hwtest::Hex(hwtest::Command4Report())) {
        return std::nullopt;
    }
    const hwtest::ReceivedReport& last = reports[reports.size() - 2];
    if (!hwtest::NamedMoment(last.bytes) || !last.answeredAt) {
        return std::nullopt;
    }
    return last;
}

}  // namespace

int main()
{
    const std::vector<std::pair<std::string, Predictor>> predictors = {
        {"shorter of 1 and 2",
         [](const protocol::SyncTiming& t) { return std::min(t.command1Send, t.command2Send); }},
        {"mean of 1 and 2", [](const protocol::SyncTiming& t) { return (t.command1Send + t.command2Send) / 2; }},
        {"command 2", [](const protocol::SyncTiming& t) { return t.command2Send; }},
        {"command 1", [](const protocol::SyncTiming& t) { return t.command1Send; }},
    };
    const std::vector<Device> devices = {
        {"1 ms", {.answerDelayMs = 1}},
        {"400 ms", {.answerDelayMs = 400}},
        {"1 ms FF", {.reply = hwtest::ReplyMode::ResendTimeReport, .answerDelayMs = 1}},
    };
    bool complete = true;
    std::printf("%-8s %-9s %5s %8s %8s %8s %10s %6s %7s %7s %12s\n", "device", "timing", "syncs", "median", "p95",
                "max", "signed med", ">=1 s", "resent", "failed", "device-host");
    std::map<std::string, std::vector<double>> predictorMisses;
    const char* only = std::getenv("HALVERN_BENCH_DEVICE");  // one device's name, for a quick look
    for (const Device& d : devices) {
        if (only != nullptr && *only != '\0' && d.name != only) {
            continue;
        }
        hwtest::VirtualClock clock("bench-" + d.name, d.options);
        if (!clock.Node()) {
            std::fprintf(stderr, "%s\n", clock.Problem().c_str());
            return 1;
        }
        device::CHidManager manager(device::MakeHidapiBackend());
        PreviousTiming previous(manager);
        std::vector<Variant> variants = {Variant::Previous, Variant::Current};
        if (SpunVariant()) {
            variants.push_back(Variant::Spun);
        }
        std::map<Variant, Results> results;
        for (int i = 0; i < Runs(); ++i) {
            for (std::size_t k = 0; k < variants.size(); ++k) {
                const Variant variant = variants[(k + static_cast<std::size_t>(i)) % variants.size()];
                const std::size_t before = clock.SetReports().size();
                const RunOutcome run = RunVariant(variant, manager, previous);
                Results& r = results[variant];
                ++r.runs;
                const auto taken = LastTakenTimeReport(clock.SetReports(), before);
                const auto error = taken ? hwtest::TimeReportError(*taken) : std::nullopt;
                if (!error || !run.measuredArrival) {
                    ++r.missing;
                    continue;
                }
                const double errorMs = error->count() * 1000.0;
                r.absErrors.push_back(std::abs(errorMs));
                r.signedErrors.push_back(errorMs);
                r.atLeastASecond += std::abs(errorMs) >= 1000 ? 1 : 0;
                r.resent += run.sequences > 1 ? 1 : 0;
                r.failed += run.succeeded ? 0 : 1;
                r.hostOffsets.push_back(errorMs - Ms(*run.measuredArrival));
                const std::chrono::duration<double, std::milli> answering = *taken->answeredAt - taken->receivedAt;
                r.reached.push_back(errorMs - answering.count());
                r.answeredAfter.push_back(answering.count());
                if (answering.count() <= d.options.answerDelayMs + kPromptAnswerMs) {
                    r.promptErrors.push_back(std::abs(errorMs));
                }
                if (run.timing) {
                    r.aligned.push_back(Ms(run.timing->predictedArrival - protocol::kArrivalTarget));
                    r.misses.push_back(Ms(run.timing->miss));
                    for (const auto& [name, predict] : predictors) {
                        const microseconds miss = run.timing->timeReportSend - predict(*run.timing);
                        predictorMisses[d.name + ", " + name].push_back(std::abs(Ms(miss)));
                    }
                }
            }
        }
        for (const Variant variant : variants) {
            const Results& r = results[variant];
            const Summary s = Summarise(r.absErrors);
            const Summary signedSummary = Summarise(r.signedErrors);
            const Summary offset = Summarise(r.hostOffsets);
            std::printf("%-8s %-9s %5zu %8.1f %8.1f %8.1f %10.2f %6d %7d %7d %12.2f\n", d.name.c_str(), Name(variant),
                        r.absErrors.size(), s.median, s.p95, s.max, signedSummary.median, r.atLeastASecond, r.resent,
                        r.failed, offset.median);
            complete = complete && r.missing == 0;
        }
        // Where the error lies. The host's own figures (current timings):
        // the clock reading later than the alignment meant, the send longer
        // than predicted. The device's: the report reaching it against its
        // second, and the time it then took to answer.
        for (const Variant variant : variants) {
            const Results& r = results[variant];
            const auto line = [](const char* what, const std::vector<double>& values) {
                const Summary v = Summarise(values);
                std::printf("; %s %.2f/%.2f/%.2f", what, v.median, v.p95, v.max);
            };
            std::printf("%-8s %-9s median/p95/max ms", d.name.c_str(), Name(variant));
            if (!r.aligned.empty()) {
                line("predicted arrival", r.aligned);
                line("miss", r.misses);
            }
            line("reached the device", r.reached);
            line("answered after", r.answeredAfter);
            std::printf("; answered within %d ms of its delay %zu/%zu", kPromptAnswerMs, r.promptErrors.size(),
                        r.absErrors.size());
            if (!r.promptErrors.empty()) {
                line("|error| of those", r.promptErrors);
            }
            std::printf("\n");
        }
    }
    std::printf(
        "\n|miss| of the time report's send by predictor, ms (current runs, last sequence):\n%-30s %10s %10s %10s\n",
        "device, predictor", "median", "p95", "max");
    for (const auto& [name, misses] : predictorMisses) {
        const Summary s = Summarise(misses);
        std::printf("%-30s %10.2f %10.2f %10.2f\n", name.c_str(), s.median, s.p95, s.max);
    }
    return complete ? 0 : 1;
}
