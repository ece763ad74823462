// What the window tells a screen reader as it changes: a new status is
// announced, the running clock is not.
#include "app/resource.h"
#include "dialog_fixture.h"

#include <QAccessible>

#include <mutex>
#include <vector>

namespace halvern::app::test {
namespace {

struct NameChange {
    QString control;
    QString name;
};

// Global because Qt's update handler is a plain function pointer and carries no context. SetUp
// empties it for each test.
std::vector<NameChange> g_nameChanges;

// Takes the accessibility events in place of the bridge to the bus.
void RecordNameChanges(QAccessibleEvent* event)
{
    if (event->type() != QAccessible::NameChanged || event->object() == nullptr) {
        return;
    }
    QAccessibleInterface* accessible = event->accessibleInterface();
    // The name is read while the event is handled, so each entry holds the name of that moment
    // even if the control changes again later.
    g_nameChanges.push_back(
        {event->object()->objectName(), accessible != nullptr ? accessible->text(QAccessible::Name) : QString()});
}

class AnnouncementTest : public DialogTest {
protected:
    void SetUp() override
    {
        // With accessibility off Qt passes on no updates, and the expected empty list for the
        // clock would then prove nothing.
        ASSERT_TRUE(QAccessible::isActive());
        g_nameChanges.clear();
        m_previousHandler = QAccessible::installUpdateHandler(RecordNameChanges);
    }
    void TearDown() override
    {
        // The window is destroyed while the recorder is still installed, so events from its
        // teardown do not reach the previous handler.
        DialogTest::TearDown();
        QAccessible::installUpdateHandler(m_previousHandler);
    }
    QStringList NamesAnnouncedFor(const char* control) const
    {
        QStringList names;
        for (const NameChange& change : g_nameChanges) {
            if (change.control == QLatin1String(control)) {
                names << change.name;
            }
        }
        return names;
    }

private:
    QAccessible::UpdateHandler m_previousHandler = nullptr;
};

TEST_F(AnnouncementTest, EachNewStatusIsAnnouncedAndTheClockIsNot)
{
    DialogServices services = TestServices();
    std::uint16_t millisecond = 0;
    services.localTime = [&millisecond] { return platform::LocalTime{2024, 3, 4, 7, 9, 3, 7, millisecond}; };
    PlugClock();
    Open(services);
    g_nameChanges.clear();  // those of the window's making
    for (; millisecond < 990; millisecond = static_cast<std::uint16_t>(millisecond + 66)) {
        m_dialog->OnTimer(kClockTimerId);
    }
    EXPECT_EQ(Label("IDC_CLOCK")->text(), QStringLiteral("2024-03-07 09:03:07-924"));
    EXPECT_EQ(NamesAnnouncedFor("IDC_CLOCK"), QStringList{}) << "fifteen ticks, no announcement";

    g_nameChanges.clear();
    StartButton()->click();
    const platform::DeviceBroadcast arrival{platform::kDbtDevTypDeviceInterface, kClockPath};
    m_dialog->OnDeviceChange(platform::kDbtDeviceArrival, &arrival, kClockNode);
    ASSERT_TRUE(ProcessEventsUntil([&] { return Status() == QStringLiteral("Time Correction Successful"); }));
    m_dialog->OnDeviceChange(platform::kDbtDeviceRemoveComplete, &arrival, kClockNode);
    EXPECT_EQ(NamesAnnouncedFor("IDC_STATUS"),
              (QStringList{QStringLiteral("Device Connected"), QStringLiteral("Time Correction Successful"),
                           QStringLiteral("Disconnected")}));
}

}  // namespace
}  // namespace halvern::app::test
