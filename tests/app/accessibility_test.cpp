// What a screen reader learns about the window's controls.
#include "app/resource.h"
#include "dialog_fixture.h"

#include <QAccessible>

namespace halvern::app::test {
namespace {

QString AccessibleName(QWidget* widget)
{
    QAccessibleInterface* accessible = QAccessible::queryAccessibleInterface(widget);
    return accessible != nullptr ? accessible->text(QAccessible::Name) : QStringLiteral("<none>");
}

TEST_F(DialogTest, EveryFieldIsNamedByItsLabel)
{
    Open();
    struct Case {
        const char* field;
        const char* name;
    };
    const Case cases[] = {{"IDC_VID_EDIT", "VID:"},
                          {"IDC_PID_EDIT", "PID:"},
                          {"IDC_MODEL_NAME", "Model Name:"},
                          {"IDC_MODEL_VERSION", "Model Version:"}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.field);
        EXPECT_EQ(AccessibleName(Edit(c.field)), QString::fromUtf8(c.name));
    }
}

TEST_F(DialogTest, ClockLineKeepsOneNameWhileItsTextRuns)
{
    DialogServices services = TestServices();
    std::uint16_t millisecond = 0;
    // The clock reads millisecond by reference, so the loop below moves time by changing the
    // variable. The third value, 4, does not show in the expected text; the day is the 7 after it.
    services.localTime = [&millisecond] { return platform::LocalTime{2024, 3, 4, 7, 9, 3, 7, millisecond}; };
    Open(services);
    for (millisecond = 0; millisecond < 990; millisecond = static_cast<std::uint16_t>(millisecond + 66)) {
        m_dialog->OnTimer(kClockTimerId);
        EXPECT_EQ(AccessibleName(Label("IDC_CLOCK")), QStringLiteral("Local time"));
    }
    // The ticks ran at 0, 66 and so on up to 924; the step to 990 ended the loop without a tick.
    // No events run in between, so the window's own timer cannot replace the text.
    EXPECT_EQ(Label("IDC_CLOCK")->text(), QStringLiteral("2024-03-07 09:03:07-924"));
}

TEST_F(DialogTest, StatusLineIsNamedByTheStatusItShows)
{
    PlugClock();
    Open();
    EXPECT_EQ(AccessibleName(Label("IDC_STATUS")), QStringLiteral("Disconnected"));
    StartButton()->click();
    const platform::DeviceBroadcast arrival{platform::kDbtDevTypDeviceInterface, kClockPath};
    m_dialog->OnDeviceChange(platform::kDbtDeviceArrival, &arrival, kClockNode);
    ASSERT_TRUE(ProcessEventsUntil([&] { return Status() == QStringLiteral("Time Correction Successful"); }));
    EXPECT_EQ(AccessibleName(Label("IDC_STATUS")), QStringLiteral("Time Correction Successful"));
}

}  // namespace
}  // namespace halvern::app::test
