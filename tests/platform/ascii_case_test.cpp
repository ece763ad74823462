#include "platform/ascii_case.h"

#include <gtest/gtest.h>

#include <string>

namespace halvern::platform {
namespace {

TEST(AsciiCase, ChangesOnlyTheLettersAToZ)
{
    struct Case {
        char in;
        char upper;
        char lower;
    };
    // The neighbours of both letter ranges, and the letters' own ends.
    const Case cases[] = {{'a', 'A', 'a'}, {'f', 'F', 'f'}, {'z', 'Z', 'z'},          {'`', '`', '`'},
                          {'{', '{', '{'}, {'A', 'A', 'a'}, {'Z', 'Z', 'z'},          {'@', '@', '@'},
                          {'[', '[', '['}, {'0', '0', '0'}, {'\xE4', '\xE4', '\xE4'}, {'\xC4', '\xC4', '\xC4'}};
    const auto wide = [](char c) { return static_cast<wchar_t>(static_cast<unsigned char>(c)); };
    for (const Case& c : cases) {
        EXPECT_EQ(UpperAscii(c.in), c.upper) << c.in;
        EXPECT_EQ(UpperAscii(wide(c.in)), wide(c.upper)) << c.in;
        EXPECT_EQ(LowerAscii(c.in), c.lower) << c.in;
    }
}

TEST(UpperCaseAscii, UpperCasesEveryAsciiLetterAndKeepsTheRest)
{
    struct Case {
        std::wstring in;
        std::wstring out;
    };
    // The last row passes its length of 3, because a string built from the bare literal would end
    // at the NUL and test only "a".
    const Case cases[] = {
        {L"", L""},
        {L"0c45", L"0C45"},
        {L"`az{@AZ[", L"`AZ{@AZ["},
        {L"\\\\?\\hid#vid_0c45&pid_800b&mi_03#{4d1e55b2}", L"\\\\?\\HID#VID_0C45&PID_800B&MI_03#{4D1E55B2}"},
        // Letters outside ASCII stay: the same result in every locale.
        {L"\u00e4\u00df\u0131i", L"\u00e4\u00df\u0131I"},
        {std::wstring(L"a\0b", 3), std::wstring(L"A\0B", 3)},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(UpperCaseAscii(c.in), c.out);
    }
}

TEST(LowerCaseAscii, LowerCasesEveryAsciiLetterAndKeepsTheRest)
{
    struct Case {
        std::string in;
        std::string out;
    };
    const Case cases[] = {
        {"", ""},
        {"Wayland-EGL", "wayland-egl"},
        {"`AZ{@az[", "`az{@az["},
        // Letters outside ASCII stay, whatever the locale: "\u00C4I" in UTF-8.
        {"\xC3\x84I", "\xC3\x84i"},
        {std::string("A\0B", 3), std::string("a\0b", 3)},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(LowerCaseAscii(c.in), c.out);
    }
}

}  // namespace
}  // namespace halvern::platform
