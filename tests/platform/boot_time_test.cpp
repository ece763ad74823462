// The boot clock the service's ages are kept on: a boot id read strictly in
// the kernel's form and in systemd's, and now on CLOCK_BOOTTIME with this
// boot's id.
#include "platform/boot_time.h"

#include <gtest/gtest.h>

#include <thread>
#include <vector>

namespace halvern::platform {
namespace {

TEST(ParseBootId, TakesTheKernelsTextAndNothingElse)
{
    const std::string id = "0f8fad5b-d9cb-469f-a165-70867728950e";
    const std::string digits = "0f8fad5bd9cb469fa16570867728950e";
    EXPECT_EQ(ParseBootId(id + "\n"), digits);
    EXPECT_EQ(ParseBootId(id), digits);
    EXPECT_EQ(ParseBootId(digits), digits);
    EXPECT_EQ(ParseBootId(digits + "\n"), digits);
    const std::vector<std::string> bad = {
        "",
        "\n",
        id + "\n\n",
        id + "0",
        id.substr(1),
        "0F8FAD5B-D9CB-469F-A165-70867728950E",
        "0f8fad5b_d9cb-469f-a165-70867728950e",
        "0f8fad5bd-9cb-469f-a165-70867728950e",
        "0f8fad5b-d9cb469f-a165-70867728950e0",
        "0F8FAD5BD9CB469FA16570867728950E",
        "0f8fad5bd9cb469fa16570867728950",
        "0f8fad5bd9cb469fa16570867728950e0",
        "0f8fad5bd9cb469fa16570867728950g",
        "../../../../../etc/passwd-0123456789a",
        std::string("0f8fad5b-d9cb-469f-a165-70867728950\0", 36),
    };
    for (const std::string& text : bad) {
        EXPECT_EQ(ParseBootId(text), std::nullopt) << text;
    }
}

TEST(ReadBootTime, GivesThisBootsIdAndRunsOn)
{
    const BootTime first = ReadBootTime();
    std::this_thread::sleep_for(std::chrono::milliseconds(20));  // timing is what is checked
    const BootTime second = ReadBootTime();
    EXPECT_TRUE(ParseBootId(first.bootId).has_value()) << first.bootId;
    EXPECT_EQ(first.bootId, second.bootId);
    EXPECT_GE(second.sinceBoot - first.sinceBoot, std::chrono::milliseconds(19));
    EXPECT_GT(first.sinceBoot, std::chrono::milliseconds(0));
}

}  // namespace
}  // namespace halvern::platform
