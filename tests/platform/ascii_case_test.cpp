/*
 * Checks that ASCII upper-casing changes a to z and nothing else, first on single characters in
 * narrow and wide form, then on whole wide strings.
 */
#include "platform/ascii_case.h"

#include <gtest/gtest.h>

#include <string>

namespace halvern::platform {
namespace {

TEST(UpperAscii, ChangesOnlyTheLettersAToZ)
{
    struct Case {
        char in;
        char out;
    };
    // The neighbours of both letter ranges, and the letters' own ends.
    const Case cases[] = {{'a', 'A'}, {'f', 'F'}, {'z', 'Z'}, {'`', '`'}, {'{', '{'},
                          {'A', 'A'}, {'Z', 'Z'}, {'@', '@'}, {'0', '0'}, {'\xE4', '\xE4'}};
    for (const Case& c : cases) {
        EXPECT_EQ(UpperAscii(c.in), c.out) << c.in;
        // The step through unsigned char keeps '\xE4' at 0xE4 where char is signed; a direct cast
        // to wchar_t would sign-extend it into a different character.
        EXPECT_EQ(UpperAscii(static_cast<wchar_t>(static_cast<unsigned char>(c.in))),
                  static_cast<wchar_t>(static_cast<unsigned char>(c.out)))
            << c.in;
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

}  // namespace
}  // namespace halvern::platform
