// Where the local time's offset changes next: made-up rules that put the
// changes where the search is weakest, then real zones through TZ.
#include <gtest/gtest.h>

#include <optional>
#include <ostream>
#include <string>
#include <vector>

#include "platform/time_change_monitor.h"
#include "zone_test_support.h"

namespace halvern::platform {
namespace {

using namespace std::chrono_literals;
using zone_test::ScopedTz;
using zone_test::TableZoneRules;
using zone_test::Transition;
using zone_test::Utc;

// Central-European-like rules: +1 h in winter, +2 h in summer.
const std::vector<Transition> kEuropeLike = {
    {Utc(2026, 3, 29, 1), 2h},
    {Utc(2026, 10, 25, 1), 1h},
    {Utc(2027, 3, 28, 1), 2h},
};

// These two repeat the first two entries of kEuropeLike and must change with them. At 01:00 UTC in
// spring the local clock goes from 02:00 to 03:00, in autumn from 03:00 back to 02:00.
const Instant kSpring = Utc(2026, 3, 29, 1);
const Instant kAutumn = Utc(2026, 10, 25, 1);

struct TableCase {
    std::string name;
    // The offset in force before the first transition. The offsets in the transitions are totals,
    // not steps: 1h followed by 2h moves the clock by one hour.
    std::chrono::seconds initial;
    std::vector<Transition> transitions;
    Instant now;
    // Empty when no change is to be found between `now` and the end of the scan horizon.
    std::optional<Instant> expected;

    // GoogleTest finds this by argument-dependent lookup and shows the case name in its messages,
    // where it would otherwise dump the bytes of the struct.
    friend void PrintTo(const TableCase& c, std::ostream* out) { *out << c.name; }
};

class NextOffsetChangeWithTable : public ::testing::TestWithParam<TableCase> {};

TEST_P(NextOffsetChangeWithTable, FindsTheFirstChangeAfterNow)
{
    const TableCase& c = GetParam();
    const TableZoneRules rules(c.initial, c.transitions);
    // The search excludes `now` itself: started at kSpring it must give kAutumn, started one
    // millisecond earlier it must give kSpring.
    EXPECT_EQ(NextOffsetChange(c.now, rules), c.expected);
}

// The horizon counts from `now`: a change one second inside it is found, one a second beyond it is
// not. A result must be exact below the second too, as the change 1234 ms after midnight shows.
// The case names become parts of test names, so they must be unique and hold only letters, digits
// and underscores.
INSTANTIATE_TEST_SUITE_P(
    Cases, NextOffsetChangeWithTable,
    ::testing::Values(
        TableCase{"WinterToSpring", 1h, kEuropeLike, Utc(2026, 1, 15), kSpring},
        TableCase{"SummerToAutumn", 1h, kEuropeLike, Utc(2026, 6, 1, 12), kAutumn},
        TableCase{"AutumnToNextSpring", 1h, kEuropeLike, Utc(2026, 11, 1), Utc(2027, 3, 28, 1)},
        TableCase{"ChangeExactlyAtNowIsBehind", 1h, kEuropeLike, kSpring, kAutumn},
        TableCase{"ChangeOneMillisecondAhead", 1h, kEuropeLike, kSpring - 1ms, kSpring},
        TableCase{"ChangeWithinTheFirstScanStep", 1h, kEuropeLike, kSpring - 50ms, kSpring},
        TableCase{"ChangeAtAScanStepBoundary", 1h, kEuropeLike, kSpring - kOffsetScanStep, kSpring},
        TableCase{"NoTransitions", 1h, {}, Utc(2026, 6, 1), std::nullopt},
        TableCase{"OnlyTransitionsBehind", 1h, kEuropeLike, Utc(2027, 6, 1), std::nullopt},
        TableCase{"TransitionBeyondTheHorizon",
                  0h,
                  {{Utc(2026, 1, 1) + kOffsetScanHorizon + 1s, 1h}},
                  Utc(2026, 1, 1),
                  std::nullopt},
        TableCase{"TransitionJustInsideTheHorizon",
                  0h,
                  {{Utc(2026, 1, 1) + kOffsetScanHorizon - 1s, 1h}},
                  Utc(2026, 1, 1),
                  Utc(2026, 1, 1) + kOffsetScanHorizon - 1s},
        // Two changes an hour apart, both inside one scan step: the first counts.
        TableCase{"TwoCloseChangesGiveTheFirst", 1h, {{kSpring, 2h}, {kSpring + 1h, 3h}}, Utc(2026, 3, 28), kSpring},
        TableCase{"BetweenTwoCloseChanges", 1h, {{kSpring, 2h}, {kSpring + 1h, 3h}}, kSpring + 30min, kSpring + 1h},
        TableCase{"WestOfUtc", -5h, {{Utc(2026, 3, 8, 7), -4h}}, Utc(2026, 2, 1), Utc(2026, 3, 8, 7)},
        TableCase{
            "SubSecondInstant", 0h, {{Utc(2026, 5, 1) + 1234ms, 30min}}, Utc(2026, 5, 1), Utc(2026, 5, 1) + 1234ms}),
    [](const ::testing::TestParamInfo<TableCase>& nameInfo) { return nameInfo.param.name; });

struct ZoneCase {
    std::string name;
    const char* tz;
    Instant now;
    std::optional<Instant> expected;
    // The offsets one second before the expected change and at the change itself. Without a change
    // both are taken around `now`, so they are equal.
    std::chrono::seconds offsetBefore;
    std::chrono::seconds offsetAfter;

    friend void PrintTo(const ZoneCase& c, std::ostream* out) { *out << c.name; }
};

class NextOffsetChangeInRealZones : public ::testing::TestWithParam<ZoneCase> {};

TEST_P(NextOffsetChangeInRealZones, MatchesTheZoneDatabase)
{
    const ZoneCase& c = GetParam();
    // TZ has to be set before Reload, which takes the zone from it, and has to stay set while the
    // rules are queried.
    const ScopedTz zone(c.tz);
    ProcessTimeZoneRules rules;
    rules.Reload();

    const auto next = NextOffsetChange(c.now, rules);

    EXPECT_EQ(next, c.expected);
    // The change is the first instant with the new offset. For Berlin in spring 2026, 00:59:59 UTC
    // still has 1h and 01:00:00 UTC has 2h. Tokyo has no change, so `now` stands in and both sides
    // give 9h.
    const Instant after = next.value_or(c.now);
    EXPECT_EQ(rules.UtcOffsetAt(after - 1s), c.offsetBefore);
    EXPECT_EQ(rules.UtcOffsetAt(after), c.offsetAfter);
}

// These cases need the system's zone database. Sydney covers the southern hemisphere, where the
// April change turns the clock back: 16:00 UTC on 4 April is 03:00 local time at 11h and becomes
// 02:00 at 10h.
INSTANTIATE_TEST_SUITE_P(
    Zones, NextOffsetChangeInRealZones,
    ::testing::Values(
        ZoneCase{"BerlinSpring2026", "Europe/Berlin", Utc(2026, 1, 1), Utc(2026, 3, 29, 1), 1h, 2h},
        ZoneCase{"BerlinAutumn2026", "Europe/Berlin", Utc(2026, 4, 1), Utc(2026, 10, 25, 1), 2h, 1h},
        ZoneCase{"BerlinOneSecondBefore", "Europe/Berlin", Utc(2026, 10, 25, 1) - 1s, Utc(2026, 10, 25, 1), 2h, 1h},
        ZoneCase{"NewYorkSpring2026", "America/New_York", Utc(2026, 1, 1), Utc(2026, 3, 8, 7), -5h, -4h},
        ZoneCase{"SydneyAutumn2026", "Australia/Sydney", Utc(2026, 1, 1), Utc(2026, 4, 4, 16), 11h, 10h},
        ZoneCase{"TokyoHasNone", "Asia/Tokyo", Utc(2026, 1, 1), std::nullopt, 9h, 9h},
        ZoneCase{"UtcHasNone", "UTC", Utc(2026, 1, 1), std::nullopt, 0h, 0h}),
    [](const ::testing::TestParamInfo<ZoneCase>& nameInfo) { return nameInfo.param.name; });

TEST(ProcessTimeZoneRules, ReloadNamesTheZoneFromTz)
{
    const ScopedTz zone("Europe/Berlin");
    ProcessTimeZoneRules rules;
    const ZoneIdentity berlin = rules.Reload();
    // The name holds the TZ value and then both abbreviations with their offsets in seconds, 7200
    // being two hours. Tokyo has no summer time, so its one pair appears twice.
    EXPECT_EQ(berlin.name, "TZ=Europe/Berlin CEST+7200/CET+3600");
    EXPECT_NE(berlin.rulesStamp, "absent");

    // TZ changes under the same rules object, so the next Reload must replace both the identity
    // and the offsets. In July Berlin would give two hours, not nine.
    ScopedTz::Change("Asia/Tokyo");
    const ZoneIdentity tokyo = rules.Reload();
    EXPECT_EQ(tokyo.name, "TZ=Asia/Tokyo JST+32400/JST+32400");
    EXPECT_NE(tokyo.rulesStamp, berlin.rulesStamp);
    EXPECT_EQ(rules.UtcOffsetAt(Utc(2026, 7, 1)), std::chrono::hours(9));
}

}  // namespace
}  // namespace halvern::platform
