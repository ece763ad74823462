// When the time report reaches the device, and how the sequence is timed so
// that it arrives just after a second begins: pure arithmetic on clock
// readings, no I/O. The synchronisation session (sync_session.h) uses it.
#pragma once

#include <chrono>
#include <optional>

namespace halvern::protocol {

// The device keeps whole seconds and starts the second it is sent when the
// time report reaches it. The report carries the second nearest to the moment
// it is predicted to arrive, and the sequence is timed so that this moment
// falls kArrivalTarget into a second: a prediction that is a few milliseconds
// off then costs those milliseconds, and never a whole second.
inline constexpr std::chrono::milliseconds kArrivalTarget{1};
// An arrival predicted this close to the target needs no pause.
inline constexpr std::chrono::milliseconds kArrivalTolerance{2};

// Where `t` lies in its second.
std::chrono::microseconds MicrosecondOfSecond(std::chrono::system_clock::time_point t);
std::chrono::milliseconds MillisecondOfSecond(std::chrono::system_clock::time_point t);

// The pause to make now so that an arrival `untilArrival` from now falls
// kArrivalTarget into a second. `millisecondOfSecond` is now's position in
// its second. Less than one second; none within kArrivalTolerance.
std::chrono::milliseconds AlignmentPause(std::chrono::milliseconds millisecondOfSecond,
                                         std::chrono::milliseconds untilArrival);

// The sequence is aligned twice. Before command 2, from command 1's figures,
// the arrival is aimed kCoarseAlignmentLead ahead of the target: command 2
// and the pause's own overshoot only ever make it later, so it is still
// early after command 2. There, just before the clock is read, the fine
// alignment waits out what is left, so that neither command 2's time nor
// the first pause's overshoot reaches the device.
inline constexpr std::chrono::milliseconds kCoarseAlignmentLead{30};
// The fine alignment waits at most this long. An arrival that would come
// later than the target is not waited for (that takes most of a second, the
// device in the middle of its sequence): the check after the send sees it.
inline constexpr std::chrono::milliseconds kLongestFineAlignment{500};

// The pause before command 2: AlignmentPause less kCoarseAlignmentLead, and
// none when the arrival is already at most that much early.
std::chrono::milliseconds CoarseAlignmentPause(std::chrono::milliseconds millisecondOfSecond,
                                               std::chrono::milliseconds untilArrival);
// The pause after command 2, worked out to the microsecond and rounded to
// the nearest millisecond: the arrival `untilArrival` from now onto
// kArrivalTarget into a second, `microsecondOfSecond` being now's position in
// its second. None when that would take longer than kLongestFineAlignment.
std::chrono::milliseconds FineAlignmentPause(std::chrono::microseconds microsecondOfSecond,
                                             std::chrono::microseconds untilArrival);

// The whole second to send for a report predicted to arrive at `arrival`.
std::chrono::system_clock::time_point SecondToSend(std::chrono::system_clock::time_point arrival);

// How long the time report is predicted to take from the clock reading to
// its arrival at the device: the manager's pause before the send, then the
// send itself, predicted from the sends of commands 1 and 2 (none measured:
// zero). ArrivalPrediction::NominalPause.
std::chrono::microseconds PredictedTimeToArrival(std::optional<std::chrono::microseconds> send1,
                                                 std::optional<std::chrono::microseconds> send2);

// The same from the whole intervals of commands 1 and 2 (see
// ArrivalPrediction::MeasuredIntervals): the shorter, or the one measured;
// the nominal pause when neither was. A host stall or a sleep that overshot
// only ever lengthens an interval, so the shorter of two is the one that
// says what the next takes when nothing gets in the way.
std::chrono::microseconds PredictedLead(std::optional<std::chrono::microseconds> lead1,
                                        std::optional<std::chrono::microseconds> lead2);

// A time report that missed its prediction by more than this (a stall of
// the host between the clock reading and the send, a transfer far slower
// than the ones before) has the whole sequence sent again.
inline constexpr std::chrono::milliseconds kMissBound{20};
// At most this many sequences per synchronisation; the last one stands.
inline constexpr int kMostSequences = 3;

// How the time report of the last sequence met its prediction. Arrivals are
// the end of the time report's send, relative to the second it named: the
// device starts that second when the report reaches it, so the measured
// arrival is how far the device's clock is off, as far as the host can tell.
struct SyncTiming {
    std::chrono::microseconds predictedArrival{0};
    std::chrono::microseconds measuredArrival{0};
    // Measured minus predicted: positive when the report arrived late.
    std::chrono::microseconds miss{0};
    // How many sequences this synchronisation sent, the last included.
    int sequences = 0;
    // The intervals measured in the last sequence: commands 1 and 2 from
    // just before their exchange, the time report from the clock reading,
    // each to the end of its send.
    std::chrono::microseconds command1Lead{0};
    std::chrono::microseconds command2Lead{0};
    std::chrono::microseconds timeReportLead{0};
};

// The clock readings a time report is judged by.
struct ArrivalReadings {
    std::chrono::system_clock::time_point clockRead;     // the system clock read for the report
    std::chrono::steady_clock::time_point steadyAtRead;  // the steady clock read beside it
    std::chrono::steady_clock::time_point sendEnd;       // the end of the report's send
    std::chrono::microseconds predictedLead{0};          // predicted time from the reading to that end
};

// The predicted and the measured arrival against the second the report
// named, and the miss (sequences and the command leads are left at zero).
SyncTiming MeasureArrival(const ArrivalReadings& readings);

// Whether a sequence that ended as `timing` says is sent again: it missed its
// prediction by more than kMissBound or, when the sequence was `aligned`, its
// measured arrival lies further than that from kArrivalTarget into the named
// second; and fewer than kMostSequences have been sent.
bool ShouldSendAgain(const SyncTiming& timing, bool aligned);

}  // namespace halvern::protocol
