// How ids and outcomes read in every command's lines.
#include "cli/sync_text.h"

#include <gtest/gtest.h>

#include <cerrno>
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

// Why a sequence failed: the device's answer before the system's error,
// a device that did not answer, a time report with no local time or one
// that missed its second; nothing for any outcome but Failed.
TEST(FailureReason, NamesTheCommandAndTheAnswerOrTheError)
{
    using protocol::CommandFailure;
    using protocol::SyncOutcome;
    struct Case {
        SyncOutcome outcome;
        std::optional<CommandFailure> failure;
        bool notAligned;
        bool sent;
        const char* reason;
    };
    const Case cases[] = {
        {SyncOutcome::Failed, CommandFailure{.command = 2, .status = 0x03, .systemError = EPIPE}, false, true,
         "command 2 answered 0x03"},
        {SyncOutcome::Failed, CommandFailure{.command = 4, .status = 0xFF}, false, true, "command 4 answered 0xFF"},
        {SyncOutcome::Failed, CommandFailure{.command = 1, .systemError = EPIPE}, false, false,
         "command 1 failed: Broken pipe"},
        {SyncOutcome::Failed, CommandFailure{.command = 3, .systemError = ETIMEDOUT, .unanswered = true}, false,
         false, "command 3 got no answer"},
        {SyncOutcome::Failed, CommandFailure{.command = 3}, false, false, "no local time to send"},
        {SyncOutcome::Failed, CommandFailure{.command = 3}, false, true, "command 3 failed"},
        {SyncOutcome::Failed, std::nullopt, true, true, "the time report missed its second"},
        {SyncOutcome::DeviceBusy, std::nullopt, false, false, ""},
        {SyncOutcome::Succeeded, std::nullopt, false, true, ""},
    };
    for (const Case& c : cases) {
        protocol::SyncReport report;
        report.outcome = c.outcome;
        report.failedCommand = c.failure;
        report.notAligned = c.notAligned;
        if (c.sent) {
            report.sent = platform::LocalTime{2026, 12, 2, 15, 9, 5, 7, 0};
        }
        EXPECT_EQ(FailureReason(report), c.reason) << c.reason;
    }
}

}  // namespace
}  // namespace halvern::cli
