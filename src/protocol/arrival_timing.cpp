#include "protocol/arrival_timing.h"

#include "device/hid_manager.h"

#include <algorithm>

namespace halvern::protocol {
namespace {

using std::chrono::duration_cast;
using std::chrono::microseconds;
using std::chrono::milliseconds;

constexpr std::chrono::seconds kSecond{1};

// How long to wait from `phase` into a second so that an arrival
// `untilArrival` later falls kArrivalTarget into a second: less than one
// second.
microseconds UntilTheTarget(microseconds phase, microseconds untilArrival)
{
    const microseconds arrivalPhase = (phase + untilArrival) % kSecond;
    return ((kArrivalTarget - arrivalPhase) % kSecond + kSecond) % kSecond;
}

}  // namespace

microseconds MicrosecondOfSecond(std::chrono::system_clock::time_point t)
{
    const auto sinceEpoch = duration_cast<microseconds>(t.time_since_epoch());
    return (sinceEpoch % kSecond + kSecond) % kSecond;
}

milliseconds MillisecondOfSecond(std::chrono::system_clock::time_point t)
{
    return std::chrono::floor<milliseconds>(MicrosecondOfSecond(t));
}

milliseconds AlignmentPause(milliseconds millisecondOfSecond, milliseconds untilArrival)
{
    const auto pause = duration_cast<milliseconds>(UntilTheTarget(millisecondOfSecond, untilArrival));
    const bool closeEnough = pause <= kArrivalTolerance || kSecond - pause <= kArrivalTolerance;
    return closeEnough ? milliseconds(0) : pause;
}

milliseconds CoarseAlignmentPause(milliseconds millisecondOfSecond, milliseconds untilArrival)
{
    const milliseconds pause = AlignmentPause(millisecondOfSecond, untilArrival);
    return pause > kCoarseAlignmentLead ? pause - kCoarseAlignmentLead : milliseconds(0);
}

milliseconds FineAlignmentPause(microseconds microsecondOfSecond, microseconds untilArrival)
{
    const auto pause = std::chrono::round<milliseconds>(UntilTheTarget(microsecondOfSecond, untilArrival));
    return pause <= kLongestFineAlignment ? pause : milliseconds(0);
}

std::chrono::system_clock::time_point SecondToSend(std::chrono::system_clock::time_point arrival)
{
    return std::chrono::round<std::chrono::seconds>(arrival);
}

microseconds PredictedTimeToArrival(std::optional<microseconds> send1, std::optional<microseconds> send2)
{
    microseconds send{0};
    if (send1 && send2) {
        send = (*send1 + *send2) / 2;
    } else if (send1 || send2) {
        send = send1 ? *send1 : *send2;
    }
    return duration_cast<microseconds>(device::kTransferPause) + send;
}

microseconds PredictedLead(std::optional<microseconds> lead1, std::optional<microseconds> lead2)
{
    if (lead1 && lead2) {
        return std::min(*lead1, *lead2);
    }
    if (lead1 || lead2) {
        return lead1 ? *lead1 : *lead2;
    }
    return duration_cast<microseconds>(device::kTransferPause);
}

SyncTiming MeasureArrival(const ArrivalReadings& readings)
{
    const auto predicted = readings.clockRead + readings.predictedLead;
    const auto measured = readings.clockRead + (readings.sendEnd - readings.steadyAtRead);
    const auto named = SecondToSend(predicted);
    SyncTiming timing;
    timing.predictedArrival = duration_cast<microseconds>(predicted - named);
    timing.measuredArrival = duration_cast<microseconds>(measured - named);
    timing.miss = timing.measuredArrival - timing.predictedArrival;
    return timing;
}

bool ShouldSendAgain(const SyncTiming& timing, bool aligned)
{
    const auto beyondBound = [](microseconds offset) { return offset > kMissBound || offset < -kMissBound; };
    // Aligned, the report was meant to arrive kArrivalTarget into its second:
    // wherever it arrived further off (the prediction held, but the pause
    // before command 2 overshot), the device is that far off too.
    const bool missed =
        beyondBound(timing.miss) ||
        (aligned && beyondBound(timing.measuredArrival - duration_cast<microseconds>(kArrivalTarget)));
    return missed && timing.sequences < kMostSequences;
}

}  // namespace halvern::protocol
