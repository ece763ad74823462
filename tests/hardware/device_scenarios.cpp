// The device manager on the real HID stack: kernel HID core, hidraw and
// hidapi's hidraw back end, with a virtual clock plugged in through uhid.
#include "device/hid_manager.h"
#include "virtual_clock.h"

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <algorithm>

namespace halvern::hwtest {
namespace {

using device::CHidManager;
using device::CommandPayload;

// Neighbouring bytes differ, from 0xA0 at index 0 to 0xDF at index 63, so a byte lost or shifted
// on the way shows in the comparison.
CommandPayload SamplePayload()
{
    CommandPayload payload{};
    for (std::size_t i = 0; i < payload.size(); ++i) {
        payload[i] = static_cast<std::uint8_t>(0xA0 + i);
    }
    return payload;
}

// What the device should see for one payload: report id 0x00, then the payload.
std::vector<std::uint8_t> AsReport(const CommandPayload& payload)
{
    std::vector<std::uint8_t> report(1 + payload.size(), 0x00);
    std::copy(payload.begin(), payload.end(), report.begin() + 1);
    return report;
}

// Gives each scenario the uhid check and a manager on the real back end. The check is fatal, so
// GoogleTest skips the test body when /dev/uhid is missing. A scenario creates its clock and
// checks its node before it asks for the manager, because the devices are listed inside
// ReadyManager.
class DeviceScenario : public ::testing::Test {
protected:
    void SetUp() override
    {
        struct stat info {};
        ASSERT_EQ(::stat("/dev/uhid", &info), 0) << "these scenarios run inside the test machine";
    }

    // A manager on hidapi, filtered to the clock's ids, refreshed and ready.
    static std::unique_ptr<CHidManager> ReadyManager()
    {
        auto manager = std::make_unique<CHidManager>(device::MakeHidapiBackend());
        manager->SetFilter(kVendorId, kProductId);
        manager->Refresh();
        manager->m_bReady = true;
        return manager;
    }

    // Works only while a test runs, as current_test_info() returns null otherwise.
    static std::string TestName() { return ::testing::UnitTest::GetInstance()->current_test_info()->name(); }
};

TEST_F(DeviceScenario, ListsTheClockAsOneCommandInterfaceWithHidapiFields)
{
    VirtualClock clock(TestName());
    ASSERT_TRUE(clock.Node()) << clock.Problem();

    const auto manager = ReadyManager();

    ASSERT_EQ(manager->m_devices.size(), 1U);
    const device::HidDeviceEntry& entry = *manager->m_devices.front();
    EXPECT_EQ(entry.nIndex, 0);
    EXPECT_EQ(entry.nVendorId, kVendorId);
    EXPECT_EQ(entry.nProductId, kProductId);
    EXPECT_EQ(entry.strProduct, L"Halvern Test Clock");  // hidapi takes it from the uhid name
    EXPECT_EQ(entry.strManufacturer, L"");               // a uhid device has none
    EXPECT_EQ(entry.nReleaseNumber, 0U);
    EXPECT_EQ(entry.pInterface->nFeatureReportLength, device::kCommandFeatureReportLength);
    EXPECT_EQ(manager->BulkDevice(), nullptr);
    EXPECT_EQ(manager->AccessDeniedCount(), 0);
}

// One way the clock replies and what an exchange must make of it. Counting both directions tells a
// retry from a plain failure: two sends with two reads mean the payload went out again after the
// first reply was read.
struct ExchangeCase {
    const char* name;
    ReplyMode reply;
    bool succeeds;
    int sends;  // SET_REPORTs the device sees
    int reads;  // GET_REPORTs the device sees
};

// GoogleTest finds this through the argument's namespace and prints the case's name instead of its
// raw bytes.
void PrintTo(const ExchangeCase& c, std::ostream* out)
{
    *out << c.name;
}

// Takes WithParamInterface rather than TestWithParam, since DeviceScenario already derives from
// Test and a second Test base would clash.
class ExchangeScenario : public DeviceScenario, public ::testing::WithParamInterface<ExchangeCase> {};

TEST_P(ExchangeScenario, SendsThePayloadByteExactAndFollowsTheStatus)
{
    const ExchangeCase& c = GetParam();
    VirtualClock clock(std::string("exchange-") + c.name, ClockOptions{.reply = c.reply});
    ASSERT_TRUE(clock.Node()) << clock.Problem();
    const auto manager = ReadyManager();
    ASSERT_EQ(manager->m_devices.size(), 1U);

    EXPECT_EQ(manager->Exchange(SamplePayload()), c.succeeds);

    const auto reports = clock.SetReports();
    ASSERT_EQ(static_cast<int>(reports.size()), c.sends);
    // A repeated send is checked like the first, so a retry must carry the same bytes again.
    for (const ReceivedReport& report : reports) {
        EXPECT_EQ(report.reportNumber, 0U);
        EXPECT_EQ(Hex(report.bytes), Hex(AsReport(SamplePayload())));
    }
    EXPECT_EQ(clock.GetReportCount(), c.reads);
}

// An exchange sends at most twice here: a request to resend is followed once, and a second one
// makes the exchange fail. An error reply ends it after the first read.
INSTANTIATE_TEST_SUITE_P(Replies, ExchangeScenario,
                         ::testing::Values(ExchangeCase{"ok", ReplyMode::Ok, true, 1, 1},
                                           ExchangeCase{"resend_once", ReplyMode::ResendOnce, true, 2, 2},
                                           ExchangeCase{"resend_always", ReplyMode::ResendAlways, false, 2, 2},
                                           ExchangeCase{"error_reply", ReplyMode::Error, false, 1, 1}),
                         [](const ::testing::TestParamInfo<ExchangeCase>& nameInfo) {
                             // This becomes part of the test's name, so it must be unique and hold
                             // only letters, digits and underscores.
                             return std::string(nameInfo.param.name);
                         });

TEST_F(DeviceScenario, LeavesAnInterfaceWithoutA64ByteFeatureReportAlone)
{
    // The other options keep their defaults, so the size of the feature report alone keeps this
    // interface off the list.
    VirtualClock clock(TestName(), ClockOptions{.featureBytes = 32});
    ASSERT_TRUE(clock.Node()) << clock.Problem();

    const auto manager = ReadyManager();

    EXPECT_TRUE(manager->m_devices.empty());
    EXPECT_FALSE(manager->Exchange(SamplePayload()));
    EXPECT_TRUE(clock.SetReports().empty());
    EXPECT_EQ(clock.GetReportCount(), 0);
}

// A descriptor that numbers its 64-byte feature report counts 64 data bytes
// plus the id byte, so the interface is taken as a command interface. The
// tool always writes report number 0, which such a device refuses.
TEST_F(DeviceScenario, TakesANumbered64ByteFeatureReportButItsDeviceRefusesReportZero)
{
    VirtualClock clock(TestName(), ClockOptions{.reportId = 5});
    ASSERT_TRUE(clock.Node()) << clock.Problem();

    const auto manager = ReadyManager();
    ASSERT_EQ(manager->m_devices.size(), 1U);
    EXPECT_EQ(manager->m_devices.front()->pInterface->nFeatureReportLength, 65);

    EXPECT_FALSE(manager->Exchange(SamplePayload()));
    // The clock records a report even when it refuses it, so this counts attempts.
    const auto reports = clock.SetReports();
    ASSERT_EQ(reports.size(), 1U);  // a refused send is not retried
    EXPECT_EQ(reports.front().reportNumber, 0U);
    EXPECT_EQ(Hex(reports.front().bytes), Hex(AsReport(SamplePayload())));
}

TEST_F(DeviceScenario, TalksOnlyToTheFirstOfTwoCommandInterfaces)
{
    VirtualClock first(TestName() + "-a");
    VirtualClock second(TestName() + "-b");
    ASSERT_TRUE(first.Node()) << first.Problem();
    ASSERT_TRUE(second.Node()) << second.Problem();

    const auto manager = ReadyManager();
    ASSERT_EQ(manager->m_devices.size(), 2U);
    EXPECT_EQ(manager->m_devices[1]->nIndex, 1);

    EXPECT_TRUE(manager->Exchange(SamplePayload()));
    const std::size_t sentToFirst = first.SetReports().size();
    const std::size_t sentToSecond = second.SetReports().size();
    // The scenario does not fix which clock is listed first, so either may be the one served: 1 +
    // 0 and 0 + 1 pass, 1 + 1 does not.
    EXPECT_EQ(sentToFirst + sentToSecond, 1U);
}

TEST_F(DeviceScenario, FailsCleanlyOnADeviceUnpluggedAfterTheListing)
{
    VirtualClock clock(TestName());
    ASSERT_TRUE(clock.Node()) << clock.Problem();
    const auto manager = ReadyManager();
    ASSERT_EQ(manager->m_devices.size(), 1U);

    // The manager still holds the entry it listed, so the exchange below is aimed at a device that
    // is gone.
    ASSERT_TRUE(clock.Unplug());

    EXPECT_FALSE(manager->Exchange(SamplePayload()));
    manager->CloseAll();
    EXPECT_TRUE(manager->m_devices.empty());
}

TEST_F(DeviceScenario, FindsNothingOnceTheClockIsUnplugged)
{
    {
        VirtualClock clock(TestName());
        // The node is checked before the unplugging, so the empty list below cannot come from a
        // clock that never appeared.
        ASSERT_TRUE(clock.Node()) << clock.Problem();
        ASSERT_TRUE(clock.Unplug());
    }
    const auto manager = ReadyManager();
    EXPECT_TRUE(manager->m_devices.empty());
}

}  // namespace
}  // namespace halvern::hwtest
