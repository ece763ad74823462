// When the time report reaches the device, and how the sequence is timed so
// that it arrives as a second begins: pure arithmetic on clock readings, no
// I/O. The synchronisation session (sync_session.h) uses it.
#pragma once

#include <chrono>
#include <optional>

namespace halvern::protocol {

// The device keeps whole seconds and starts the second it is sent when the
// time report reaches it. The report carries the second nearest to the moment
// it is predicted to arrive, and the sequence is timed so that this moment
// falls kArrivalTarget into a second: the start of the second itself, so that
// an arrival a little early costs as much as one a little late. A prediction
// that is a few milliseconds off costs those milliseconds, never a second:
// the named second flips only half a second away from the target.
inline constexpr std::chrono::microseconds kArrivalTarget{0};
// An arrival predicted this close to the target needs no pause before
// command 2.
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
// and the pauses' own overshoot only ever make it later, so it is still
// early when the time report is due. Then, after the time report's own 10 ms
// pause and just before its send, the send alignment waits out what is left
// to the microsecond, and the clock is read: only the send itself is left to
// predict.
inline constexpr std::chrono::milliseconds kCoarseAlignmentLead{30};
// The send alignment waits at most this long. An arrival that would come
// later than the target is not waited for (that takes most of a second, with
// the device in the middle of its sequence): the check after the send sees
// it.
inline constexpr std::chrono::milliseconds kLongestSendAlignment{500};
// The longest the alignment pauses of one sequence take together: under a
// second before command 2, kLongestSendAlignment before the time report's
// send, and under a second before its resend after a 0xFF.
inline constexpr std::chrono::milliseconds kLongestAlignment{1000 + kLongestSendAlignment.count() + 1000};

// The pause before command 2: AlignmentPause less kCoarseAlignmentLead, and
// none when the arrival is already at most that much early.
std::chrono::milliseconds CoarseAlignmentPause(std::chrono::milliseconds millisecondOfSecond,
                                               std::chrono::milliseconds untilArrival);
// The pause just before the time report's send, to the microsecond: the
// arrival `untilArrival` from now onto kArrivalTarget into a second,
// `microsecondOfSecond` being now's position in its second. None when that
// would take longer than kLongestSendAlignment.
std::chrono::microseconds SendAlignmentPause(std::chrono::microseconds microsecondOfSecond,
                                             std::chrono::microseconds untilArrival);
// The same before the resend of a time report the device asked for again
// (0xFF): made whatever its length (less than a second), since the resend is
// the send the device takes.
std::chrono::microseconds ResendAlignmentPause(std::chrono::microseconds microsecondOfSecond,
                                               std::chrono::microseconds untilArrival);

// The whole second to send for a report predicted to arrive at `arrival`.
std::chrono::system_clock::time_point SecondToSend(std::chrono::system_clock::time_point arrival);

// How long the time report's send is predicted to take, from the clock
// reading just before it to its end: the shorter of the sends of commands 1
// and 2, or the one measured; none when neither was. A host stall only ever
// lengthens a send, so the shorter of two is the one that says what the next
// takes when nothing gets in the way.
std::chrono::microseconds PredictedSend(std::optional<std::chrono::microseconds> send1,
                                        std::optional<std::chrono::microseconds> send2);

// A time report that missed its prediction by more than this (a stall of
// the host between the clock reading and the end of the send, a transfer far
// slower than the ones before), or when aligned arrived further than this
// from the target, has the whole sequence sent again. An aligned one is sent
// again from kResendBound on: a few milliseconds more than predicted are a
// stall of the host or the device, which the next sequence most likely does
// not meet. The last sequence stands; it is off only beyond kMissBound.
inline constexpr std::chrono::milliseconds kMissBound{20};
inline constexpr std::chrono::milliseconds kResendBound{4};
// At most this many sequences per synchronisation; the last one stands.
inline constexpr int kMostSequences = 3;

// How the time report of the last sequence met its prediction. Arrivals are
// the end of the send the device took, relative to the second the report
// named: the device starts that second when the report reaches it, so the
// measured arrival is how far the device's clock is off, as far as the host
// can tell.
struct SyncTiming {
    std::chrono::microseconds predictedArrival{0};
    std::chrono::microseconds measuredArrival{0};
    // Measured minus predicted: positive when the report arrived late.
    std::chrono::microseconds miss{0};
    // How many sequences this synchronisation sent, the last included.
    int sequences = 0;
    // The device answered the time report 0xFF ("send again"): the figures
    // are those of the resend, which it took.
    bool resent = false;
    // The sends measured in the last sequence: those of commands 1 and 2,
    // and the time report's from the clock reading to the end of the send
    // the device took.
    std::chrono::microseconds command1Send{0};
    std::chrono::microseconds command2Send{0};
    std::chrono::microseconds timeReportSend{0};
};

// The clock readings a time report is judged by.
struct ArrivalReadings {
    std::chrono::system_clock::time_point clockRead;     // the system clock read for the report
    std::chrono::steady_clock::time_point steadyAtRead;  // the steady clock read beside it
    std::chrono::steady_clock::time_point sendEnd;       // the end of the report's send
    std::chrono::microseconds predictedLead{0};          // predicted time from the reading to that end
};

// The predicted and the measured arrival against the second the report
// named, and the miss (the other fields are left as they are).
SyncTiming MeasureArrival(const ArrivalReadings& readings);

// Whether a time report that ended as `timing` says is on time: it met its
// prediction within kMissBound and, when the sequence was `aligned`, its
// measured arrival lies within that of kArrivalTarget into the named second.
bool OnTime(const SyncTiming& timing, bool aligned);

// Whether a sequence that ended as `timing` says is sent again: further off
// than kResendBound when `aligned` (kMissBound when not: the nearest second
// was all that was asked for), and fewer than kMostSequences have been sent.
bool ShouldSendAgain(const SyncTiming& timing, bool aligned);

}  // namespace halvern::protocol
