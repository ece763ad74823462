/*
 * Turns clock positions into pauses, and the readings of a finished send into a judgement of how
 * near the target it came. The pause functions share UntilTheTarget and differ in which results
 * they shorten or drop. After the send, MeasureArrival sets prediction and outcome against one
 * named second, and OnTime and ShouldSendAgain test that through Within. No state is kept here.
 */
#include "protocol/arrival_timing.h"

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
    // The % operator keeps the sign of its left side, so a second is added and the remainder taken
    // again. With the target at 0, phase 300 ms and an arrival in 50 ms give -350 ms, then 650 ms;
    // an exact hit gives 0, not a whole second.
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
    // A pause just under a second means an arrival just past the target: 999 ms stands for 1 ms
    // late, so it is dropped too.
    const bool closeEnough = pause <= kArrivalTolerance || kSecond - pause <= kArrivalTolerance;
    return closeEnough ? milliseconds(0) : pause;
}

milliseconds CoarseAlignmentPause(milliseconds millisecondOfSecond, milliseconds untilArrival)
{
    const milliseconds pause = AlignmentPause(millisecondOfSecond, untilArrival);
    return pause > kCoarseAlignmentLead ? pause - kCoarseAlignmentLead : milliseconds(0);
}

microseconds SendAlignmentPause(microseconds microsecondOfSecond, microseconds untilArrival)
{
    const microseconds pause = UntilTheTarget(microsecondOfSecond, untilArrival);
    return pause <= kLongestSendAlignment ? pause : microseconds(0);
}

microseconds ResendAlignmentPause(microseconds microsecondOfSecond, microseconds untilArrival)
{
    return UntilTheTarget(microsecondOfSecond, untilArrival);
}

std::chrono::system_clock::time_point SecondToSend(std::chrono::system_clock::time_point arrival)
{
    return std::chrono::round<std::chrono::seconds>(arrival);
}

microseconds PredictedSend(std::optional<microseconds> send1, std::optional<microseconds> send2)
{
    if (send1 && send2) {
        return std::min(*send1, *send2);
    }
    return send1.value_or(send2.value_or(microseconds(0)));
}

SyncTiming MeasureArrival(const ArrivalReadings& readings)
{
    const auto predicted = readings.clockRead + readings.predictedLead;
    const auto measured = readings.clockRead + (readings.sendEnd - readings.steadyAtRead);
    // Named from the prediction, not the measurement: a report predicted for 12.001 s that ends at
    // 12.600 s counts as 600 ms late against 12, not 400 ms early against 13.
    const auto named = SecondToSend(predicted);
    SyncTiming timing;
    timing.predictedArrival = duration_cast<microseconds>(predicted - named);
    timing.measuredArrival = duration_cast<microseconds>(measured - named);
    timing.miss = timing.measuredArrival - timing.predictedArrival;
    return timing;
}

namespace {

bool Within(const SyncTiming& timing, bool aligned, microseconds bound)
{
    const auto withinBound = [bound](microseconds offset) { return offset <= bound && offset >= -bound; };
    // Aligned, the report was meant to arrive kArrivalTarget into its second:
    // wherever it arrived further off (the prediction held, but the pause
    // before command 2 overshot), the device is that far off too.
    return withinBound(timing.miss) && (!aligned || withinBound(timing.measuredArrival - kArrivalTarget));
}

}  // namespace

bool OnTime(const SyncTiming& timing, bool aligned)
{
    return Within(timing, aligned, kMissBound);
}

bool ShouldSendAgain(const SyncTiming& timing, bool aligned)
{
    // The caller must have set the sequence count, which MeasureArrival leaves at 0, or the limit
    // never applies. An aligned miss of 5 ms is on time, yet sent again while the count allows.
    return !Within(timing, aligned, aligned ? microseconds(kResendBound) : microseconds(kMissBound)) &&
           timing.sequences < kMostSequences;
}

}  // namespace halvern::protocol
