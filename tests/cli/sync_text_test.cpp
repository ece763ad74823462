// How ids and outcomes read in every command's lines.
#include "cli/sync_text.h"

#include <gtest/gtest.h>

#include <csignal>

namespace halvern::cli {
namespace {

TEST(IdsText, IsFourUpperCaseHexadecimalDigitsEach)
{
    EXPECT_EQ(IdsText({0x0001, 0xABCD}), "0001:ABCD");
    EXPECT_EQ(IdsText({0x0C45, 0x800B}), "0C45:800B");
}

TEST(FillInOutcomeFields, PutsIdsYearAndSignalWhereTheTextNamesThem)
{
    struct Case {
        const char* text;
        int signal;
        const char* filled;
    };
    const Case cases[] = {
        {"no fields", 0, "no fields"},
        {"device {ids} in {year}", 0, "device 0C45:800B in 1970"},
        {"{ids} and {ids} again", 0, "0C45:800B and 0C45:800B again"},
        {"stopped by {signal}", SIGINT, "stopped by SIGINT"},
        {"stopped by {signal}", SIGTERM, "stopped by SIGTERM"},
        {"stopped by {signal}", SIGHUP, "stopped by signal 1"},
        {"{unknown} stays", 0, "{unknown} stays"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(FillInOutcomeFields(c.text, {0x0C45, 0x800B}, 1970, c.signal), c.filled) << c.text;
    }
}

}  // namespace
}  // namespace halvern::cli
