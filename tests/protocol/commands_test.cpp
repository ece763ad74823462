/*
 * Checks the 64-byte command payloads byte by byte, the text form of the model version, and the
 * reading of hexadecimal id text. The payload tests list only the bytes that must be set and leave
 * it to a shared helper to require zero everywhere else. The id tests cover value and stopping
 * position in separate tables, then hold the narrow overload to the results of the wide one. No
 * test depends on another or on shared state.
 */
#include "protocol/commands.h"

#include <gtest/gtest.h>

#include <map>

namespace halvern::protocol {
namespace {

using platform::LocalTime;

// Compares a payload with the bytes that must be set; all others must be 0.
void ExpectPayload(const device::CommandPayload& payload, const std::map<int, std::uint8_t>& set)
{
    // Goes through all 64 positions rather than the entries of `set`, so a stray byte is found
    // too. A key above 63 would never be looked at.
    for (int i = 0; i < 64; ++i) {
        const auto it = set.find(i);
        EXPECT_EQ(payload[static_cast<std::size_t>(i)], it == set.end() ? 0 : it->second) << "payload byte " << i;
    }
}

TEST(CommandsTest, FixedCommands)
{
    ExpectPayload(BuildCommand1(), {{0, 0x04}, {1, 0x18}});
    ExpectPayload(BuildCommand2(), {{0, 0x04}, {1, 0x28}, {8, 0x01}});
    ExpectPayload(BuildCommand4(), {{0, 0x04}, {1, 0x02}});
}

TEST(CommandsTest, TimePayload)
{
    struct Case {
        LocalTime time;
        std::map<int, std::uint8_t> bytes;
    };
    // The weekday comes before the day here, but last in `bytes` below. The 987 milliseconds
    // appear in no expected byte, so a payload that included them would fail.
    auto t = [](int y, int mo, int dow, int d, int h, int mi, int s) {
        return LocalTime{static_cast<std::uint16_t>(y),   static_cast<std::uint16_t>(mo),
                         static_cast<std::uint16_t>(dow), static_cast<std::uint16_t>(d),
                         static_cast<std::uint16_t>(h),   static_cast<std::uint16_t>(mi),
                         static_cast<std::uint16_t>(s),   987};
    };
    // Byte 9 is skipped on purpose: the weekday belongs in byte 10, and the helper then requires 9
    // to be 0, like 0 and 1.
    auto bytes = [](int y, int mo, int d, int h, int mi, int s, int dow) {
        return std::map<int, std::uint8_t>{{2, 0x5A},
                                           {3, std::uint8_t(y)},
                                           {4, std::uint8_t(mo)},
                                           {5, std::uint8_t(d)},
                                           {6, std::uint8_t(h)},
                                           {7, std::uint8_t(mi)},
                                           {8, std::uint8_t(s)},
                                           {10, std::uint8_t(dow)},
                                           {62, 0xAA},
                                           {63, 0x55}};
    };
    // The year is sent as its distance from 2000 in one byte: 2025 gives 25 = 0x19, 2255 gives
    // 0xFF, and 2256 wraps to 0x00. Values are plain binary, not BCD, so 59 is 0x3B.
    const Case cases[] = {
        // Saturday 2025-03-08 13:07:45: 00 00 5A 19 03 08 0D 07 2D 00 06 ... AA 55
        {t(2025, 3, 6, 8, 13, 7, 45), bytes(0x19, 0x03, 0x08, 0x0D, 0x07, 0x2D, 0x06)},
        {t(2000, 1, 6, 1, 0, 0, 0), bytes(0x00, 1, 1, 0, 0, 0, 6)},
        {t(2099, 12, 4, 31, 12, 30, 30), bytes(0x63, 12, 31, 12, 30, 30, 4)},
        {t(2255, 6, 0, 15, 1, 2, 3), bytes(0xFF, 6, 15, 1, 2, 3, 0)},
        {t(2256, 6, 1, 15, 1, 2, 3), bytes(0x00, 6, 15, 1, 2, 3, 1)},            // 256 cut to 8 bits
        {t(2024, 3, 0, 10, 23, 59, 59), bytes(24, 3, 10, 0x17, 0x3B, 0x3B, 0)},  // Sunday
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.time.wYear);
        ExpectPayload(BuildTimeCommand(c.time), c.bytes);
    }
}

TEST(CommandsTest, ModelVersionIsUpperCaseHexWithoutLeadingZeros)
{
    // Leading zeros go, but zero itself must keep one digit.
    EXPECT_EQ(FormatModelVersion(0x0105), L"105");
    EXPECT_EQ(FormatModelVersion(0), L"0");
    EXPECT_EQ(FormatModelVersion(0xABCD), L"ABCD");
    EXPECT_EQ(FormatModelVersion(0xFFFFFFFFU), L"FFFFFFFF");
}

}  // namespace
}  // namespace halvern::protocol

#include "protocol/id_text.h"

namespace halvern::protocol {
namespace {

TEST(IdTextTest, ParsesLikeWcstolBase16Into32Bits)
{
    // Values beyond 32 bits are clamped, not wrapped, also where long has 64 bits: 80000000 gives
    // 2147483647. Leading zeros do not count towards overflow, so the 22-digit text ending in 800B
    // is read normally. The minimum is written as -2147483647 - 1 because 2147483648 does not fit
    // an int.
    const std::pair<const wchar_t*, std::int32_t> cases[] = {
        {L"0C45", 0x0C45},
        {L"0c45", 0x0C45},
        {L"0x0C45", 0x0C45},
        {L"0X0c45", 0x0C45},
        {L" 0C45", 0x0C45},
        {L"\t\n0C45 ", 0x0C45},
        {L"12G4", 0x12},
        {L"", 0},
        {L"G", 0},
        {L"0x", 0},
        {L"0xG", 0},
        {L"-1", -1},
        {L"+800B", 0x800B},
        {L"- 1", 0},
        {L"7FFFFFFF", 2147483647},
        {L"80000000", 2147483647},
        {L"FFFFFFFF", 2147483647},
        {L"FFFFFFFFFFFFFFFFFF", 2147483647},
        {L"-80000000", -2147483647 - 1},
        {L"-FFFFFFFF", -2147483647 - 1},
        {L"-7FFFFFFF", -2147483647},
        {L"000000000000000000800B", 0x800B},
    };
    for (const auto& [text, value] : cases) {
        EXPECT_EQ(ParseHexIdText(text), value) << ::testing::PrintToString(std::wstring(text));
    }
}

TEST(IdTextTest, ReportsWhereReadingStopped)
{
    // 0: no number at all, as wcstol's end pointer.
    const std::pair<const wchar_t*, std::size_t> cases[] = {
        {L"0C45", 4},
        {L" 	0x0C45", 8},
        {L"+800B", 5},
        {L"0C45 ", 4},
        {L"12G4", 2},
        {L"0x", 1},
        {L"0xG", 1},
        {L"", 0},
        {L"  ", 0},
        {L"G", 0},
        {L"- 1", 0},
        {L"+", 0},
        {L"FFFFFFFFFFFFFFFFFF", 18},
        {L"-FFFFFFFF", 9},
        // Characters outside ASCII end a number, however they look.
        {L"12\u0661", 2},
        {L"\u00A012", 0},
        {L"\uFF11", 0},
    };
    for (const auto& [text, stoppedAt] : cases) {
        // No case expects 99, so a position that was never written fails the comparison.
        std::size_t reported = 99;
        ParseHexIdText(text, &reported);
        EXPECT_EQ(reported, stoppedAt) << ::testing::PrintToString(std::wstring(text));
    }
}

TEST(IdTextTest, NarrowTextReadsLikeWideText)
{
    // The last literal is split because a hexadecimal escape takes in all digits that follow;
    // unsplit, the 2 would become part of \xA9.
    for (const char* text : {"0C45", " -0x800b", "12G4", "0x", "FFFFFFFF", "-FFFFFFFF", "", "+",
                             "1\xC3\xA9"
                             "2"}) {
        const std::string narrow(text);
        // Widens byte by byte without decoding UTF-8, which keeps the indexes of both texts equal.
        // Both readings must stop at \xC3, at position 1.
        const std::wstring wide(narrow.begin(), narrow.end());
        std::size_t narrowStop = 99;
        // Differs from narrowStop, so the test also fails if neither call writes its position.
        std::size_t wideStop = 98;
        EXPECT_EQ(ParseHexIdText(narrow, &narrowStop), ParseHexIdText(wide, &wideStop)) << narrow;
        EXPECT_EQ(narrowStop, wideStop) << narrow;
    }
}

}  // namespace
}  // namespace halvern::protocol
