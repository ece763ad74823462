// The JSON that --json writes: strings escaped, members in order, durations
// in milliseconds.
#include "cli/json_text.h"

#include <gtest/gtest.h>

namespace halvern::cli {
namespace {

TEST(JsonString, EscapesQuotesBackslashesAndControlCharacters)
{
    struct Case {
        std::string text;
        std::string json;
    };
    const Case cases[] = {
        {"", R"("")"},
        {"Sim Clock", R"("Sim Clock")"},
        {R"(A "B" \ C)", R"("A \"B\" \\ C")"},
        {std::string("a\0b\x1F", 4), R"("a\u0000b\u001F")"},
        {"tab\tdel\x7F", R"("tab\u0009del\u007F")"},
        // UTF-8 passes as it is, C1 controls' bytes included.
        {"\xC3\xA9\xC2\x85", "\"\xC3\xA9\xC2\x85\""},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(JsonString(c.text), c.json);
    }
}

TEST(JsonMilliseconds, IsToTheMicrosecond)
{
    using std::chrono::microseconds;
    EXPECT_EQ(JsonMilliseconds(microseconds(0)), "0.000");
    EXPECT_EQ(JsonMilliseconds(microseconds(1)), "0.001");
    EXPECT_EQ(JsonMilliseconds(microseconds(-1'250)), "-1.250");
    EXPECT_EQ(JsonMilliseconds(microseconds(175'240'001)), "175240.001");
}

TEST(JsonObject, KeepsTheOrderAndSaysNullForWhatIsNotKnown)
{
    EXPECT_EQ(JsonObject().Text(), "{}");
    JsonObject json;
    json.Add("b", "text");
    json.AddOrNull("empty", "");
    json.AddOrNull("known", "x");
    json.Add("no time", std::optional<WallTime>());
    json.AddOrNull("unknown time", std::optional<WallTime>());
    json.AddRaw("a", "[1,null]");
    EXPECT_EQ(json.Text(), R"({"b":"text","empty":null,"known":"x","unknown time":null,"a":[1,null]})");
}

}  // namespace
}  // namespace halvern::cli
