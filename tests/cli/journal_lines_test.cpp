// The journal's priorities on each line, and the check that standard output
// is the journal's stream.
#include "cli/journal_stream.h"

#include <gtest/gtest.h>

namespace halvern::cli {
namespace {

using protocol::SyncOutcome;

TEST(JournalLines, PrioritiesOnlyWhenTheStreamIsTheJournal)
{
    EXPECT_EQ(Prioritised(false, LinePriority::Error, "a\nb\n"), "a\nb\n");
    EXPECT_EQ(Prioritised(true, LinePriority::Error, "a\nb\n"), "<3>a\n<3>b\n");
    EXPECT_EQ(Prioritised(true, LinePriority::Info, "one"), "<6>one");
    EXPECT_EQ(Prioritised(true, LinePriority::Warning, ""), "");
    const std::pair<SyncOutcome, LinePriority> cases[] = {
        {SyncOutcome::Succeeded, LinePriority::Info},    {SyncOutcome::NoAccess, LinePriority::Warning},
        {SyncOutcome::Failed, LinePriority::Error},      {SyncOutcome::DeviceBusy, LinePriority::Error},
        {SyncOutcome::ClockNotSet, LinePriority::Error}, {SyncOutcome::NoDevice, LinePriority::Error},
    };
    for (const auto& [outcome, priority] : cases) {
        EXPECT_EQ(PriorityOf(outcome), priority) << static_cast<int>(outcome);
    }
}

TEST(JournalLines, JournalStreamNamesExactlyOneFile)
{
    EXPECT_TRUE(JournalStreamNames("8:12345", 8, 12345));
    EXPECT_FALSE(JournalStreamNames("8:12345", 8, 12346));
    EXPECT_FALSE(JournalStreamNames("9:12345", 8, 12345));
    for (const char* bad : {"", ":", "8:", ":12345", "8:12345x", "8 :12345", "-8:12345", "8:12345:1", "x"}) {
        EXPECT_FALSE(JournalStreamNames(bad, 8, 12345)) << bad;
    }
}

}  // namespace
}  // namespace halvern::cli
