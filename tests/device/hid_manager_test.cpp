#include "device/hid_manager.h"
#include "fake_clock.h"
#include "sim_hid_backend.h"
#include "skip_wait.h"

#include <cerrno>
#include <gtest/gtest.h>

#include <atomic>
#include <thread>

namespace halvern::device {
namespace {

using sim::DescriptorShape;
using sim::MakeDescriptor;
using sim::SimHidBackend;
using sim::SimInterface;
using sim::SimReply;
using sim::SimTransfer;

// Keeps the simulator's defaults apart from the path. They describe a device 0C45:800B whose
// feature report is 65 bytes long with its id byte, which the manager takes as a command
// interface.
SimInterface CommandInterface(std::string path)
{
    SimInterface i;
    i.path = std::move(path);
    return i;
}

// Same ids as a command interface, but with a descriptor of its own, so the report lengths alone
// decide how the manager sorts it.
SimInterface InterfaceWithShape(std::string path, DescriptorShape shape)
{
    SimInterface i = CommandInterface(std::move(path));
    i.descriptor = MakeDescriptor(shape);
    return i;
}

// The order of the members matters. The manager's initialiser uses the backend, and its wait
// function writes to the pause list, so both are declared first; destruction runs in reverse and
// removes the manager while they still exist.
class ManagerTest : public ::testing::Test {
protected:
    std::shared_ptr<SimHidBackend> m_backend = std::make_shared<SimHidBackend>();
    std::vector<std::size_t> m_transfersAtPauses;
    std::unique_ptr<CHidManager> m_manager =
        std::make_unique<CHidManager>(m_backend, [this](std::chrono::milliseconds d) {
            // Checks the length of each pause the manager makes in a test that uses this fixture.
            EXPECT_EQ(d, std::chrono::milliseconds(10));
            // Noting how many transfers were made so far places the pause in the sequence: 0 is
            // before the first send, 1 is between that send and its read.
            m_transfersAtPauses.push_back(m_backend->Transfers().size());
            return true;
        });

    // Gives a freshly opened manager that is ready to exchange. CloseAll comes first so that
    // entries from an earlier round are not carried over; on a manager that is not ready it does
    // nothing. The ready flag is set by hand because Refresh does not set it.
    void RefreshReady()
    {
        m_manager->CloseAll();
        m_manager->Refresh();
        m_manager->m_bReady = true;
    }
    // Counts attempts, so a send that the backend was told to fail is included.
    int Count(SimTransfer::Kind kind) const
    {
        int n = 0;
        for (const SimTransfer& t : m_backend->Transfers()) {
            n += t.kind == kind ? 1 : 0;
        }
        return n;
    }
};

TEST_F(ManagerTest, WithoutFilterRefreshOpensNothing)
{
    m_backend->Plug(CommandInterface("/dev/hidraw0"));
    m_manager->Refresh();
    EXPECT_TRUE(m_manager->m_devices.empty());
    // The list would also be empty if the interface had been opened and closed again, so the
    // number of opens is checked as well.
    EXPECT_EQ(m_backend->TimesOpened("/dev/hidraw0"), 0);
}

TEST_F(ManagerTest, FilterMatchesOnlyTheExactPair)
{
    struct Case {
        std::int32_t vid, pid;
        bool wanted;
    };
    // The filter takes 32-bit values while USB ids have 16 bits, so the comparison must use the
    // full width. Cut to 16 bits, 0x10C45 would become 0x0C45 and match, and so would 0x0C45 -
    // 0x10000, which is -62395. Neither -1 nor 0 acts as a wildcard.
    const Case cases[] = {
        {0x0C45, 0x800B, true},
        {0x0C45, 0x800C, false},
        {0x0C44, 0x800B, false},
        {0x10C45, 0x800B, false},
        {0x0C45, 0x1800B, false},
        {-1, 0x800B, false},
        {0x0C45 - 0x10000, 0x800B, false},
        {0, 0, false},
    };
    m_backend->Plug(CommandInterface("/dev/hidraw0"));
    for (const Case& c : cases) {
        m_manager->SetFilter(c.vid, c.pid);
        EXPECT_EQ(m_manager->IsWanted(0x0C45, 0x800B), c.wanted ? 1 : 0) << std::hex << c.vid << ":" << c.pid;
        // Closes what the previous row opened, so the size checked next comes from this row's
        // filter alone.
        RefreshReady();
        EXPECT_EQ(m_manager->m_devices.size(), c.wanted ? 1U : 0U) << std::hex << c.vid << ":" << c.pid;
    }
}

TEST_F(ManagerTest, EntryCarriesListingIdsStringsAndReleaseNumber)
{
    SimInterface i = CommandInterface("/dev/hidraw0");
    i.releaseNumber = 0xABCD;
    i.timesListed = 3;  // hidapi lists it once per usage; it is opened once
    m_backend->Plug(i);
    m_manager->SetFilter(0x0C45, 0x800B);
    m_manager->Refresh();

    ASSERT_EQ(m_manager->m_devices.size(), 1U);
    const HidDeviceEntry& e = *m_manager->m_devices[0];
    EXPECT_EQ(e.nIndex, 0);
    EXPECT_EQ(e.nVendorId, 0x0C45);
    EXPECT_EQ(e.nProductId, 0x800B);
    EXPECT_EQ(e.strManufacturer, L"Halvern Labs");
    EXPECT_EQ(e.strProduct, L"Sim Clock");
    EXPECT_EQ(e.nReleaseNumber, 0xABCDU);
    EXPECT_EQ(e.pInterface->nFeatureReportLength, 65);
    EXPECT_EQ(m_backend->TimesOpened("/dev/hidraw0"), 1);
}

TEST_F(ManagerTest, FailedStringReadsGiveEmptyTextsButStillAnEntry)
{
    // The simulated device has no texts to give, so both string reads fail. That must not cost the
    // entry, since a command can be exchanged without them.
    SimInterface i = CommandInterface("/dev/hidraw0");
    i.manufacturer.reset();
    i.product.reset();
    m_backend->Plug(i);
    m_manager->SetFilter(0x0C45, 0x800B);
    m_manager->Refresh();
    ASSERT_EQ(m_manager->m_devices.size(), 1U);
    EXPECT_EQ(m_manager->m_devices[0]->strManufacturer, L"");
    EXPECT_EQ(m_manager->m_devices[0]->strProduct, L"");
}

TEST_F(ManagerTest, ClassifiesInterfacesByReportLengths)
{
    m_backend->Plug(InterfaceWithShape("/dev/hidraw0", {.inputBytes = 8, .featureBytes = 0}));      // neither
    m_backend->Plug(InterfaceWithShape("/dev/hidraw1", {.outputBytes = 4096, .featureBytes = 8}));  // bulk
    m_backend->Plug(CommandInterface("/dev/hidraw2"));
    m_backend->Plug(InterfaceWithShape("/dev/hidraw3", {.outputBytes = 4096, .featureBytes = 64}));  // entry
    m_backend->Plug(InterfaceWithShape("/dev/hidraw4", {.outputBytes = 4096, .featureBytes = 0}));   // later bulk
    SimInterface unopenable = CommandInterface("/dev/hidraw5");
    unopenable.openError = EIO;
    m_backend->Plug(unopenable);
    m_manager->SetFilter(0x0C45, 0x800B);
    m_manager->Refresh();

    ASSERT_EQ(m_manager->m_devices.size(), 2U);
    EXPECT_EQ(m_manager->m_devices[0]->nIndex, 0);
    EXPECT_EQ(m_manager->m_devices[1]->nIndex, 1);
    EXPECT_EQ(m_manager->m_devices[1]->pInterface->nOutputReportLength, 4097);
    ASSERT_NE(m_manager->BulkDevice(), nullptr);
    EXPECT_EQ(m_manager->BulkDevice()->nOutputReportLength, 4097);
    // Two entries and the last bulk interface stay open; the rest closed again.
    EXPECT_EQ(m_backend->OpenHandleCount(), 3);
    EXPECT_EQ(m_backend->TimesOpened("/dev/hidraw4"), 1);
    EXPECT_EQ(m_manager->AccessDeniedCount(), 0);
}

TEST_F(ManagerTest, CountsWantedInterfacesDeniedAccess)
{
    SimInterface denied = CommandInterface("/dev/hidraw0");
    denied.openError = EACCES;
    m_backend->Plug(denied);
    SimInterface otherDevice = CommandInterface("/dev/hidraw1");
    otherDevice.ids.productId = 0x1234;
    otherDevice.openError = EACCES;
    m_backend->Plug(otherDevice);
    m_manager->SetFilter(0x0C45, 0x800B);
    m_manager->Refresh();
    EXPECT_TRUE(m_manager->m_devices.empty());
    EXPECT_EQ(m_manager->AccessDeniedCount(), 1);
}

// Each run on one manager starts afresh: an access denied, or an open the
// system refused, in one run is not counted in the next, which finds no
// device at all.
TEST_F(ManagerTest, AnOpenThatFailedCountsInItsOwnRunOnly)
{
    m_manager->SetFilter(0x0C45, 0x800B);
    for (const int openError : {EACCES, EMFILE}) {
        SCOPED_TRACE(openError);
        SimInterface refusing = CommandInterface("/dev/hidraw0");
        refusing.openError = openError;
        m_backend->Plug(refusing);
        EXPECT_TRUE(m_manager->Reopen().empty());
        EXPECT_EQ(m_manager->AccessDeniedCount(), openError == EACCES ? 1 : 0);
        EXPECT_EQ(m_manager->RefusedOpen().has_value(), openError != EACCES);
        m_backend->Unplug("/dev/hidraw0");
        EXPECT_TRUE(m_manager->Reopen().empty());
        EXPECT_EQ(m_manager->AccessDeniedCount(), 0);
        EXPECT_FALSE(m_manager->RefusedOpen().has_value());
    }
}

TEST_F(ManagerTest, CloseAllClosesOnlyWhileReady)
{
    m_backend->Plug(CommandInterface("/dev/hidraw0"));
    m_backend->Plug(InterfaceWithShape("/dev/hidraw1", {.outputBytes = 4096, .featureBytes = 0}));
    m_manager->SetFilter(0x0C45, 0x800B);
    m_manager->Refresh();
    m_manager->CloseAll();
    m_manager->CloseAll();
    // The two handles are the command entry and the bulk interface. CloseAll has to be told
    // through m_bReady that the lists are complete before it touches them.
    EXPECT_EQ(m_backend->OpenHandleCount(), 2) << "not ready: nothing closes";

    m_manager->m_bReady = true;
    m_manager->CloseAll();
    // Closing also clears the flag, so a further CloseAll or an Exchange does nothing until the
    // manager is opened and marked ready again.
    EXPECT_FALSE(m_manager->m_bReady);
    EXPECT_TRUE(m_manager->m_devices.empty());
    EXPECT_EQ(m_manager->BulkDevice(), nullptr);
    EXPECT_EQ(m_backend->OpenHandleCount(), 0);
}

// A run that wants one node and does not find it in the listing asks the
// node itself: a listing that could not be made is no proof that the device
// has gone.
TEST_F(ManagerTest, AWantedNodeMissingFromTheListingIsOpenedToTellWhy)
{
    const struct {
        const char* name;
        bool plugged;
        int openError;
        std::optional<OpenResult> refused;
    } cases[] = {
        {"gone", false, 0, std::nullopt},
        {"there, out of descriptors", true, EMFILE, OpenResult{OpenFailure::Other, EMFILE}},
        {"there, and it opens", true, 0, OpenResult{OpenFailure::Other, 0}},
        {"there, denied", true, EACCES, std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto backend = std::make_shared<SimHidBackend>();
        CHidManager manager(backend, [](std::chrono::milliseconds) { return true; });
        SimInterface command = CommandInterface("/dev/hidraw3");
        command.openError = c.openError;
        if (c.plugged) {
            backend->Plug(command);
        }
        backend->FailNextListings(1);
        const DeviceFilter filter{.ids = platform::UsbIds{0x0C45, 0x800B}, .node = "/dev/hidraw3"};
        EXPECT_TRUE(manager.Reopen(filter).empty());
        EXPECT_EQ(manager.RefusedOpen().has_value(), c.refused.has_value());
        if (c.refused && manager.RefusedOpen()) {
            EXPECT_EQ(manager.RefusedOpen()->failure, c.refused->failure);
            EXPECT_EQ(manager.RefusedOpen()->systemError, c.refused->systemError);
        }
        EXPECT_EQ(manager.AccessDeniedCount(), c.openError == EACCES ? 1 : 0);
        EXPECT_EQ(backend->OpenHandleCount(), 0) << "nothing stays open";
        manager.CloseAll();
    }
    // Listed with other ids, it is another device: not opened.
    m_backend->Plug(CommandInterface("/dev/hidraw3"));
    const DeviceFilter otherIds{.ids = platform::UsbIds{0x1234, 0x5678}, .node = "/dev/hidraw3"};
    EXPECT_TRUE(m_manager->Reopen(otherIds).empty());
    EXPECT_FALSE(m_manager->RefusedOpen().has_value());
    EXPECT_EQ(m_backend->TimesOpened("/dev/hidraw3"), 0);
}

TEST_F(ManagerTest, ExchangeBeforeRefreshTransfersNothing)
{
    m_backend->Plug(CommandInterface("/dev/hidraw0"));
    // Two different things stop the exchange: here there is no entry yet, and below there is one
    // but the ready flag is missing.
    EXPECT_FALSE(m_manager->Exchange(CommandPayload{}));
    m_manager->SetFilter(0x0C45, 0x800B);
    m_manager->Refresh();  // not yet marked ready
    EXPECT_FALSE(m_manager->Exchange(CommandPayload{}));
    EXPECT_TRUE(m_backend->Transfers().empty());
}

// One scripted exchange and what it should lead to. The replies are used up in order, one for each
// read.
struct ExchangeCase {
    const char* name;
    // Each reply is the length that the read returns, with -1 for a failed read, and the status
    // placed in report byte 4.
    std::vector<SimReply> replies;
    // Numbers of the sends to fail, counted from 0, so 1 is the resend.
    std::set<int> failingSends;
    bool result;
    int sends;  // attempted
    int reads;
    // How many transfers had been made at each of the manager's pauses: one
    // before the send, one between each send and its read.
    std::vector<std::size_t> transfersAtPauses;
};

void PrintTo(const ExchangeCase& c, std::ostream* os)
{
    *os << c.name;
}

// The fixture already derives from testing::Test, so the parameter comes in through
// WithParamInterface; TestWithParam would bring in a second Test base.
class ExchangeTest : public ManagerTest, public ::testing::WithParamInterface<ExchangeCase> {};

TEST_P(ExchangeTest, SendsReadsAndRetriesAsTheStatusSays)
{
    const ExchangeCase& c = GetParam();
    m_backend->Plug(CommandInterface("/dev/hidraw0"));
    m_backend->ScriptReplies("/dev/hidraw0", c.replies);
    m_backend->FailSends("/dev/hidraw0", c.failingSends);
    m_manager->SetFilter(0x0C45, 0x800B);
    RefreshReady();

    // Payload byte i holds i + 1, so a report that is shifted or has lost a byte fails the
    // comparison below.
    CommandPayload payload{};
    for (std::size_t i = 0; i < payload.size(); ++i) {
        payload[i] = static_cast<std::uint8_t>(i + 1);
    }
    EXPECT_EQ(m_manager->Exchange(payload), c.result);
    EXPECT_EQ(Count(SimTransfer::Kind::Send), c.sends);
    EXPECT_EQ(Count(SimTransfer::Kind::Read), c.reads);
    EXPECT_EQ(m_transfersAtPauses, c.transfersAtPauses);
    for (const SimTransfer& t : m_backend->Transfers()) {
        if (t.kind == SimTransfer::Kind::Send) {
            // Byte 0 of a report is its id and the payload starts at byte 1. That is why payload
            // byte 3 lands in report byte 4, the place where the reply has its status.
            EXPECT_EQ(t.report[0], 0x00) << "report id";
            EXPECT_TRUE(std::equal(payload.begin(), payload.end(), t.report.begin() + 1));
        }
    }
}

// Status 0x01 is success, 0xFF asks for one resend, and any other value fails. The pauses {0, 1,
// 3} of a resend come about like this: pause at 0, send, pause at 1, read, resend at once as the
// third transfer, pause at 3, read. A second 0xFF ends the exchange. In the short read, 4 bytes
// cover report bytes 0 to 3, so the status in byte 4 never arrived.
INSTANTIATE_TEST_SUITE_P(
    Statuses, ExchangeTest,
    ::testing::Values(ExchangeCase{"Success", {{65, 0x01}}, {}, true, 1, 1, {0, 1}},
                      ExchangeCase{"OtherStatusFails", {{65, 0x02}}, {}, false, 1, 1, {0, 1}},
                      // The resend follows the read at once; its read has its pause.
                      ExchangeCase{"ResendThenSuccess", {{65, 0xFF}, {65, 0x01}}, {}, true, 2, 2, {0, 1, 3}},
                      ExchangeCase{"ResendTwiceFails", {{65, 0xFF}, {65, 0xFF}}, {}, false, 2, 2, {0, 1, 3}},
                      ExchangeCase{"FailedSendNoRead", {}, {0}, false, 1, 0, {0}},
                      // A failed read must not let the request's own byte 4 pass for a status:
                      // payload byte 3 is 0x04 here, and 0x01 in a time payload for 2001.
                      ExchangeCase{"FailedReadFails", {{-1, 0x01}}, {}, false, 1, 1, {0, 1}},
                      ExchangeCase{"ShortReadFails", {{4, 0x01}}, {}, false, 1, 1, {0, 1}},
                      ExchangeCase{"FailedResendFails", {{65, 0xFF}}, {1}, false, 2, 1, {0, 1}},
                      ExchangeCase{"FailedRetryReadFails", {{65, 0xFF}, {-1, 0x01}}, {}, false, 2, 2, {0, 1, 3}}),
    [](const auto& nameInfo) { return nameInfo.param.name; });

// The manager stamps each send of an exchange on the clock it was given: the
// first after its pause, and the resend after a 0xFF, which is the send the
// device takes.
TEST(ExchangeTimesTest, StampEachSendOnTheManagersClock)
{
    using namespace std::chrono;
    struct Case {
        const char* name;
        std::vector<SimReply> replies;
        std::set<int> failingSends;
        bool resent;
    };
    const Case cases[] = {
        {"answered", {{65, 0x01}}, {}, false},
        {"send again", {{65, 0xFF}, {65, 0x01}}, {}, true},
        {"refused after the send", {{65, 0x02}}, {}, false},  // the send still ended
        {"send failed", {}, {0}, false},                      // when it gave up
        {"resend failed", {{65, 0xFF}}, {1}, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        auto backend = std::make_shared<SimHidBackend>();
        const auto clock = test::FakeClock::Fixed({.steady = steady_clock::time_point{seconds(5)}});
        CHidManager manager(backend, clock->PassingWait(), clock->SteadyClock());
        backend->Plug(CommandInterface("/dev/hidraw0"));
        backend->ScriptReplies("/dev/hidraw0", c.replies);
        backend->FailSends("/dev/hidraw0", c.failingSends);
        // A send that goes through takes 7 ms the first time and 50 ms the second.
        backend->OnSend(
            [clock](const std::string&, int sendIndex) { clock->Pass(milliseconds(sendIndex == 0 ? 7 : 50)); });
        manager.SetFilter(0x0C45, 0x800B);
        manager.Reopen();
        ExchangeTimes times;
        times.sendEnd = steady_clock::time_point{};  // whatever was there is replaced
        times.resendEnd = steady_clock::time_point{};
        manager.Exchange(CommandPayload{}, &times);
        ASSERT_TRUE(times.sendStart.has_value());
        EXPECT_EQ(*times.sendStart, steady_clock::time_point{seconds(5) + milliseconds(10)}) << "after the pause";
        const milliseconds send = c.failingSends.count(0) == 0 ? milliseconds(7) : milliseconds(0);
        EXPECT_EQ(*times.sendEnd - *times.sendStart, send);
        ASSERT_EQ(times.resendStart.has_value(), c.resent);
        ASSERT_EQ(times.resendEnd.has_value(), c.resent);
        if (c.resent) {
            EXPECT_EQ(*times.resendStart - *times.sendEnd, milliseconds(10)) << "the pause before the read";
            const milliseconds resend = c.failingSends.count(1) == 0 ? milliseconds(50) : milliseconds(0);
            EXPECT_EQ(*times.resendEnd - *times.resendStart, resend);
        }
    }
    // Without a device nothing is sent, and nothing stamped.
    auto backend = std::make_shared<SimHidBackend>();
    CHidManager manager(backend, test::SkipWait);
    ExchangeTimes times;
    times.sendEnd = steady_clock::time_point{};
    EXPECT_FALSE(manager.Exchange(CommandPayload{}, &times));
    EXPECT_FALSE(times.sendStart.has_value());
    EXPECT_FALSE(times.sendEnd.has_value());
}

// A payload made at the send is asked for after the manager's pause, just
// before each send, and told whether it is the resend; what it gives is what
// goes out. One that gives nothing ends the exchange without a send.
TEST_F(ManagerTest, PayloadMadeAtTheSendIsAskedForJustBeforeEachSend)
{
    m_backend->Plug(CommandInterface("/dev/hidraw0"));
    m_backend->ScriptReplies("/dev/hidraw0", {{65, 0xFF}, {65, 0x01}});
    m_manager->SetFilter(0x0C45, 0x800B);
    RefreshReady();
    // What had happened by the time the payload was asked for. Comparing the counts at each call
    // shows where in the exchange the call falls.
    struct Asked {
        bool resend;
        std::size_t pauses;
        std::size_t transfers;
    };
    std::vector<Asked> asked;
    const PayloadAtSend payloadAtSend = [&](bool resend) {
        asked.push_back({resend, m_transfersAtPauses.size(), m_backend->Transfers().size()});
        CommandPayload payload{};
        // Different first bytes for the send and the resend, so the reports show which payload
        // went out each time.
        payload[0] = resend ? 0x22 : 0x11;
        return std::optional(payload);
    };
    EXPECT_TRUE(m_manager->Exchange(payloadAtSend));
    ASSERT_EQ(asked.size(), 2U);
    EXPECT_FALSE(asked[0].resend);
    EXPECT_EQ(asked[0].pauses, 1U) << "after the pause before the send";
    EXPECT_EQ(asked[0].transfers, 0U);
    EXPECT_TRUE(asked[1].resend);
    EXPECT_EQ(asked[1].transfers, 2U) << "after the first send's read";
    const auto sent = m_backend->SentReports("/dev/hidraw0");
    ASSERT_EQ(sent.size(), 2U);
    // Index 1, because byte 0 is the report id.
    EXPECT_EQ(sent[0][1], 0x11);
    EXPECT_EQ(sent[1][1], 0x22);

    // The manager is still open and ready from the exchange above, so the missing payload is the
    // only thing that can stop this one.
    const std::size_t before = m_backend->Transfers().size();
    EXPECT_FALSE(m_manager->Exchange(PayloadAtSend([](bool) { return std::optional<CommandPayload>(); })));
    EXPECT_EQ(m_backend->Transfers().size(), before);
}

TEST_F(ManagerTest, ExchangeTalksOnlyToTheFirstEntry)
{
    m_backend->Plug(CommandInterface("/dev/hidraw0"));
    m_backend->Plug(CommandInterface("/dev/hidraw1"));
    m_manager->SetFilter(0x0C45, 0x800B);
    RefreshReady();
    // Both interfaces are entries, so the second one stays silent because of the choice Exchange
    // makes, not for want of a match.
    ASSERT_EQ(m_manager->m_devices.size(), 2U);
    EXPECT_TRUE(m_manager->Exchange(CommandPayload{}));
    EXPECT_EQ(m_backend->SentReports("/dev/hidraw0").size(), 1U);
    EXPECT_TRUE(m_backend->SentReports("/dev/hidraw1").empty());
}

TEST_F(ManagerTest, NodeFilterKeepsOnlyThatInterface)
{
    m_backend->Plug(CommandInterface("/dev/hidraw0"));
    m_backend->Plug(CommandInterface("/dev/hidraw1"));
    m_manager->Reopen(DeviceFilter{platform::UsbIds{0x0C45, 0x800B}, "/dev/hidraw1"});
    ASSERT_EQ(m_manager->m_devices.size(), 1U);
    EXPECT_EQ(m_manager->m_devices[0]->strPath, "/dev/hidraw1");
    EXPECT_EQ(m_backend->TimesOpened("/dev/hidraw0"), 0);

    m_manager->Reopen(DeviceFilter{platform::UsbIds{0x0C45, 0x800B}, ""});
    ASSERT_EQ(m_manager->m_devices.size(), 2U);
    EXPECT_EQ(m_manager->m_devices[0]->strPath, "/dev/hidraw0");
}

// A list of interfaces wants each at its node with its ids, of any model,
// and nothing else; the ids and node beside it are not looked at.
TEST_F(ManagerTest, InterfaceListKeepsExactlyThoseOfAnyIds)
{
    m_backend->Plug(CommandInterface("/dev/hidraw0"));
    sim::SimInterface other = CommandInterface("/dev/hidraw1");
    other.ids = {0x1234, 0x5678};
    m_backend->Plug(other);
    m_backend->Plug(CommandInterface("/dev/hidraw2"));
    DeviceFilter filter{platform::UsbIds{0x0C45, 0x800B}, "/dev/hidraw2"};
    filter.interfaces = {{"/dev/hidraw1", {0x1234, 0x5678}}, {"/dev/hidraw0", {0x0C45, 0x800B}},
                         {"/dev/hidraw2", {0x1234, 0x5678}}};
    const std::vector<CommandInterfaceInfo> found = m_manager->Reopen(filter);
    ASSERT_EQ(found.size(), 2U);
    EXPECT_EQ(found[0].strPath, "/dev/hidraw0") << "in listing order";
    EXPECT_EQ(found[1].strPath, "/dev/hidraw1");
    EXPECT_EQ(m_backend->TimesOpened("/dev/hidraw2"), 0) << "listed with other ids: not that interface";
}

// The device answers with its own bytes; what the manager wrote into the
// buffer before the read never comes back as the answer.
TEST_F(ManagerTest, StatusComesFromTheDevicesOwnReply)
{
    m_backend->Plug(CommandInterface("/dev/hidraw0"));
    m_backend->ScriptReplies("/dev/hidraw0", {{65, 0x07}});
    m_manager->SetFilter(0x0C45, 0x800B);
    RefreshReady();
    CommandPayload payload{};
    payload[3] = 0x01;  // report byte 4 of the request reads as success
    EXPECT_FALSE(m_manager->Exchange(payload));
    const std::vector<SimTransfer> transfers = m_backend->Transfers();
    // One send and one read, in that order, so index 1 is what came back.
    ASSERT_EQ(transfers.size(), 2U);
    EXPECT_EQ(transfers[1].report[4], 0x07);
    // The byte after the status is compared as well. The request has 0 there, so this shows that
    // the reply filled the buffer beyond the one byte the manager judges by.
    EXPECT_EQ(transfers[1].report[5], sim::DeviceReplyByte(5));
}

// An interface that declares report ids takes no report under id 0, as the
// kernel refuses it; the exchange fails without a read.
TEST_F(ManagerTest, DeviceWithReportIdsRefusesReportIdZero)
{
    m_backend->Plug(InterfaceWithShape("/dev/hidraw0", {.featureBytes = 64, .reportId = 3}));
    m_manager->SetFilter(0x0C45, 0x800B);
    RefreshReady();
    ASSERT_EQ(m_manager->m_devices.size(), 1U) << "64 bytes + the id byte: a command interface by its length";
    EXPECT_FALSE(m_manager->Exchange(CommandPayload{}));
    // A refused report does not count as sent, although the attempt was made.
    EXPECT_TRUE(m_backend->SentReports("/dev/hidraw0").empty());
    EXPECT_EQ(Count(SimTransfer::Kind::Read), 0);
}

TEST_F(ManagerTest, FailedInitialisationIsRetriedByTheNextListing)
{
    auto fresh = std::make_shared<SimHidBackend>();
    fresh->FailNextInits(2);  // the constructor's and the first listing's
    fresh->Plug(CommandInterface("/dev/hidraw0"));
    CHidManager m(fresh, test::SkipWait);
    m.SetFilter(0x0C45, 0x800B);
    m.Refresh();
    EXPECT_TRUE(m.m_devices.empty());
    m.Refresh();
    EXPECT_EQ(m.m_devices.size(), 1U);
    EXPECT_EQ(fresh->InitCalls(), 3);
}

TEST_F(ManagerTest, DestructionClosesEverythingAndReleasesTheLibraryOnce)
{
    m_backend->Plug(CommandInterface("/dev/hidraw0"));
    m_manager->SetFilter(0x0C45, 0x800B);
    // CloseAll would leave this interface open without the ready flag. The destructor has to close
    // it regardless, or the handle would outlive the manager.
    m_manager->Refresh();  // open, although never marked ready
    m_manager.reset();
    EXPECT_EQ(m_backend->OpenHandleCount(), 0);
    EXPECT_EQ(m_backend->ExitCalls(), 1);
    EXPECT_FALSE(m_backend->IsInitialised());
}

TEST_F(ManagerTest, SetFilterDuringRefreshOnAnotherThreadIsSafe)
{
    for (int i = 0; i < 8; ++i) {
        m_backend->Plug(CommandInterface("/dev/hidraw" + std::to_string(i)));
    }
    std::atomic<bool> done{false};
    // Switches between a product id that matches all the interfaces and one that matches none,
    // while the test's own thread refreshes. SetFilter is the only manager call made from here;
    // the device list stays with the other thread.
    std::thread window([&] {
        for (int n = 0; !done.load(); ++n) {
            m_manager->SetFilter(0x0C45, n % 2 == 0 ? 0x800B : 0x800C);
        }
    });
    for (int i = 0; i < 200; ++i) {
        RefreshReady();
        // How many entries a round finds depends on timing, so only the upper limit is certain. It
        // also catches entries left over from the round before. EXPECT rather than ASSERT matters
        // here: returning early would destroy a thread that is still joinable, which ends the
        // program.
        EXPECT_LE(m_manager->m_devices.size(), 8U);
    }
    // Must come before the join, because the other thread loops until it sees this flag.
    done = true;
    window.join();
}

}  // namespace
}  // namespace halvern::device
