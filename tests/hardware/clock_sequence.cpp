/*
 * Builds the reports that a clock setting must consist of and checks a virtual clock's recorded
 * reports against them. The checks nest: a count first makes the split into groups of four sound,
 * then each group is compared by position. The second a time report should name is not known
 * beforehand, so it is read back from the received bytes, encoded again for a byte comparison, and
 * measured against the device's answer.
 */
#include "clock_sequence.h"

#include "protocol/arrival_timing.h"

#include <cmath>

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <initializer_list>
#include <utility>

namespace halvern::hwtest {
namespace {

// Offsets count within the payload, so offset 0 lands at index 1, behind the report number, and
// offset 63 at index 64, the last; at() throws for a larger one. Bytes not listed stay zero.
std::vector<std::uint8_t> Report(std::initializer_list<std::pair<std::size_t, std::uint8_t>> payloadBytes)
{
    std::vector<std::uint8_t> report(65, 0x00);
    for (const auto& [offset, value] : payloadBytes) {
        report.at(1 + offset) = value;
    }
    return report;
}

}  // namespace

const std::vector<std::uint8_t>& Command1Report()
{
    static const std::vector<std::uint8_t> report = Report({{0, 0x04}, {1, 0x18}});
    return report;
}

const std::vector<std::uint8_t>& Command2Report()
{
    static const std::vector<std::uint8_t> report = Report({{0, 0x04}, {1, 0x28}, {8, 0x01}});
    return report;
}

const std::vector<std::uint8_t>& Command4Report()
{
    static const std::vector<std::uint8_t> report = Report({{0, 0x04}, {1, 0x02}});
    return report;
}

std::vector<std::uint8_t> TimeReport(const std::tm& local)
{
    // std::tm counts months from 0 and years from 1900: a tm_year of 125 gives 2025 % 2000 = 25.
    // NamedMoment reads these bytes back one index higher, so the two must change together.
    return Report({{2, 0x5A},
                   {3, static_cast<std::uint8_t>((local.tm_year + 1900) % 2000)},
                   {4, static_cast<std::uint8_t>(local.tm_mon + 1)},
                   {5, static_cast<std::uint8_t>(local.tm_mday)},
                   {6, static_cast<std::uint8_t>(local.tm_hour)},
                   {7, static_cast<std::uint8_t>(local.tm_min)},
                   {8, static_cast<std::uint8_t>(local.tm_sec)},
                   {10, static_cast<std::uint8_t>(local.tm_wday)},
                   {62, 0xAA},
                   {63, 0x55}});
}

std::tm LocalFields(std::time_t when)
{
    std::tm local{};
    localtime_r(&when, &local);
    return local;
}

// Checks the length only, and mktime carries fields that are out of range over: month 13 becomes
// January of the next year. ExpectOneClockSetting therefore encodes the result again, and such a
// report no longer matches.
std::optional<std::time_t> NamedMoment(const std::vector<std::uint8_t>& report)
{
    if (report.size() != 65) {
        return std::nullopt;
    }
    std::tm fields{};
    fields.tm_year = 2000 + report[4] - 1900;
    fields.tm_mon = report[5] - 1;
    fields.tm_mday = report[6];
    fields.tm_hour = report[7];
    fields.tm_min = report[8];
    fields.tm_sec = report[9];
    // Lets mktime find out whether summer time applies; 0 would read a summer moment as standard
    // time, an hour off.
    fields.tm_isdst = -1;
    const std::time_t moment = std::mktime(&fields);
    return moment == static_cast<std::time_t>(-1) ? std::nullopt : std::optional(moment);
}

void ExpectOneClockSetting(const std::vector<ReceivedReport>& reports)
{
    ASSERT_EQ(reports.size(), 4U);
    for (const ReceivedReport& report : reports) {
        EXPECT_EQ(report.reportNumber, 0U);
    }
    EXPECT_EQ(Hex(reports[0].bytes), Hex(Command1Report()));
    EXPECT_EQ(Hex(reports[1].bytes), Hex(Command2Report()));
    EXPECT_EQ(Hex(reports[3].bytes), Hex(Command4Report()));

    // The time report names the whole second nearest to the moment it
    // reaches the device: never more than half a second (and the
    // prediction's miss) from the device's own clock at its answer.
    const auto named = NamedMoment(reports[2].bytes);
    ASSERT_TRUE(named) << Hex(reports[2].bytes);
    EXPECT_EQ(Hex(reports[2].bytes), Hex(TimeReport(LocalFields(*named))));
    const auto error = TimeReportError(reports[2]);
    ASSERT_TRUE(error);
    // With 12:00:05 named, an answer at 12:00:04.6 gives -0.4 and passes, while one at 12:00:05.7
    // gives 0.7 and fails.
    EXPECT_LT(std::abs(error->count()), 0.5 + 0.1) << "seconds between the device's answer and the named second";
}

std::optional<std::chrono::duration<double>> TimeReportError(const ReceivedReport& timeReport)
{
    const auto named = NamedMoment(timeReport.bytes);
    if (!named) {
        return std::nullopt;
    }
    const auto applied = timeReport.answeredAt.value_or(timeReport.receivedAt);
    return std::chrono::duration<double>(applied - std::chrono::system_clock::from_time_t(*named));
}

int ClockSettingCount(const std::vector<ReceivedReport>& reports)
{
    return static_cast<int>(std::count_if(reports.begin(), reports.end(), [](const ReceivedReport& report) {
        return report.bytes == Command1Report();
    }));
}

void ExpectSequenceCount(const std::vector<ReceivedReport>& reports, int synchronisations)
{
    ASSERT_EQ(reports.size() % 4, 0U) << "whole sequences only";
    const auto sequences = static_cast<int>(reports.size() / 4);
    EXPECT_EQ(ClockSettingCount(reports), sequences) << "each sequence begins with command 1";
    EXPECT_GE(sequences, synchronisations);
    EXPECT_LE(sequences, synchronisations * protocol::kMostSequences);
}

void ExpectWholeSequences(const std::vector<ReceivedReport>& reports, int synchronisations)
{
    // Without this stop the loop would run on after a failed count: with six reports the second
    // group would copy indexes 4 to 7, past the end.
    ASSERT_NO_FATAL_FAILURE(ExpectSequenceCount(reports, synchronisations));
    for (std::size_t first = 0; first < reports.size(); first += 4) {
        SCOPED_TRACE("sequence from report " + std::to_string(first));
        ExpectOneClockSetting(std::vector<ReceivedReport>(reports.begin() + static_cast<std::ptrdiff_t>(first),
                                                          reports.begin() + static_cast<std::ptrdiff_t>(first) + 4));
    }
}

void ExpectOneSynchronisation(const std::vector<ReceivedReport>& reports)
{
    // A sequence sent again follows the last one's answer within
    // milliseconds; another synchronisation comes after a settle delay
    // (1.5 s) at the least.
    constexpr auto kAtOnce = std::chrono::milliseconds(750);
    ExpectWholeSequences(reports, 1);
    // Starts at the second sequence, as the first has none before it. The bound skips an
    // incomplete group, because a fatal failure in ExpectWholeSequences does not end this
    // function.
    for (std::size_t first = 4; first + 4 <= reports.size(); first += 4) {
        const auto& previous = reports[first - 1];
        const auto gap = reports[first].receivedAt - previous.answeredAt.value_or(previous.receivedAt);
        EXPECT_LT(gap, kAtOnce) << "sequence from report " << first << " came a settle delay later";
    }
}

}  // namespace halvern::hwtest
