// What the main window decides, on its logic alone: no toolkit, no thread,
// no event loop. The worker's side of a run is played by the test, in the
// order the worker would play it.
#include "app/window_logic.h"

#include "platform/hid_interface_path.h"

#include <gtest/gtest.h>

#include <cwctype>
#include <ostream>
#include <string>
#include <vector>

namespace halvern::app {

// Failures show reactions as text.
namespace {

std::string Printable(const std::wstring& text)
{
    std::string out;
    for (const wchar_t c : text) {
        if (c >= 0x20 && c < 0x7F) {
            out += static_cast<char>(c);
        } else {
            out += "\\u{" + std::to_string(static_cast<std::uint32_t>(c)) + "}";
        }
    }
    return out;
}

const char* ControlName(Control control)
{
    switch (control) {
    case Control::VendorId: return "VendorId";
    case Control::ProductId: return "ProductId";
    case Control::StartButton: return "StartButton";
    case Control::Status: return "Status";
    case Control::Clock: return "Clock";
    case Control::ModelName: return "ModelName";
    case Control::ModelVersion: return "ModelVersion";
    }
    return "?";
}

const char* QueueName(QueueDecision queue)
{
    switch (queue) {
    case QueueDecision::None: return "none";
    case QueueDecision::AtOpening: return "at opening";
    case QueueDecision::IfEmpty: return "if empty";
    case QueueDecision::UnlessWaiting: return "unless waiting";
    }
    return "?";
}

}  // namespace

void PrintTo(const Reaction& reaction, std::ostream* out)
{
    *out << "{";
    for (const ViewChange& change : reaction.changes) {
        if (const auto* show = std::get_if<ShowText>(&change)) {
            *out << ControlName(show->control) << "=\"" << Printable(show->text) << "\" ";
        } else {
            *out << "idFields " << (std::get<EnableIdFields>(change).enabled ? "enabled " : "disabled ");
        }
    }
    if (reaction.watchTimeChanges) {
        *out << (*reaction.watchTimeChanges ? "watch time " : "unwatch time ");
    }
    if (reaction.startWorker) {
        *out << "start worker ";
    }
    if (reaction.filter) {
        *out << "filter " << reaction.filter->nVendorId << "/" << reaction.filter->nProductId << " ";
    }
    *out << "queue " << QueueName(reaction.queue) << "}";
}

namespace test {
namespace {

using platform::DeviceBroadcast;
using platform::kDbtDeviceArrival;
using platform::kDbtDeviceRemoveComplete;
using platform::kDbtDevTypDeviceInterface;
using protocol::SyncOutcome;

// Interface paths as this system's notifications name them.
const std::wstring kClockPath = platform::HidInterfacePath({0x0C45, 0x800B, 3, "0003&0C45&800B.0004"});
// The command interface's hidraw node, which the notification names too.
const std::string kClockNode = "/dev/hidraw0";
// A second clock of the same model, plugged in beside the first.
const std::wstring kSecondClockPath = platform::HidInterfacePath({0x0C45, 0x800B, 3, "0003&0C45&800B.0007"});
const std::string kSecondClockNode = "/dev/hidraw3";
const std::wstring kOtherInterfacePath = platform::HidInterfacePath({0x0C45, 0x800B, 0, "0003&0C45&800B.0003"});
const std::wstring kOtherDevicePath = platform::HidInterfacePath({0x046D, 0xC077, 3, "0003&046D&C077.0005"});
const std::wstring kNoInterfaceNumberPath =
    platform::HidInterfacePath({0x0C45, 0x800B, std::nullopt, "0006&0C45&800B.0009"});

// The same path in lower case: the window matches whatever the case.
std::wstring LowerCase(std::wstring text)
{
    for (wchar_t& c : text) {
        c = static_cast<wchar_t>(std::towlower(static_cast<wint_t>(c)));
    }
    return text;
}

std::wstring UpperCase(std::wstring text)
{
    for (wchar_t& c : text) {
        c = static_cast<wchar_t>(std::towupper(static_cast<wint_t>(c)));
    }
    return text;
}

// An interface path of interface 03 that holds the two texts as they are.
std::wstring PathNaming(const std::wstring& vendor, const std::wstring& product)
{
    return LR"(\\?\HID#VID_)" + vendor + L"&PID_" + product + L"&MI_03#0003&0001.0004";
}

Reaction Nothing()
{
    return {};
}

Reaction Shows(Control control, const std::wstring& text)
{
    Reaction reaction;
    reaction.changes.push_back(ShowText{control, text});
    return reaction;
}

Reaction StatusShows(const std::wstring& text)
{
    return Shows(Control::Status, text);
}

Reaction Queues(QueueDecision queue)
{
    Reaction reaction;
    reaction.queue = queue;
    return reaction;
}

Reaction StartPressed(std::int32_t vendor, std::int32_t product)
{
    Reaction reaction;
    reaction.changes = {EnableIdFields{false}, ShowText{Control::Status, L"Disconnected"},
                        ShowText{Control::StartButton, L"STOP"}};
    reaction.watchTimeChanges = true;
    reaction.startWorker = true;
    reaction.filter = IdFilter{vendor, product};
    return reaction;
}

Reaction StopPressed()
{
    Reaction reaction;
    reaction.changes = {EnableIdFields{true}, ShowText{Control::Status, L"Disconnected"},
                        ShowText{Control::StartButton, L"START"}};
    reaction.watchTimeChanges = false;
    return reaction;
}

protocol::SyncDevice SimClock()
{
    return {L"Sim Clock", 0x0105, kClockNode};
}

platform::TimeChanges Changes(std::initializer_list<platform::TimeChange> kinds)
{
    platform::TimeChanges changes;
    for (const platform::TimeChange kind : kinds) {
        changes.Add(kind);
    }
    return changes;
}

// One thing that happens while started: an event the window hands to the
// logic, or a step of the run on the worker, which the logic reads from
// CRunUnderWay at the moment of the next event.
enum class Step {
    RunBegins,        // worker
    RunLooks,         // worker: it looks for its device next
    RunReadsClock,    // worker: it reads the clock for its time report next
    RunEnds,          // worker
    Connected,        // job event: the device is found
    Failed,           // job event: the outcome
    Succeeded,        // job event: the outcome
    Finished,         // job event: the run that found the clock is over
    FoundNothing,     // job event: a run that found no device is over
    Arrival,          // notification
    Removal,          // notification
    OtherRemoval,     // notification of another interface of the device
    SecondArrival,    // notification of a second clock
    SecondRemoval,    // notification of a second clock
    NodeLessRemoval,  // notification of the clock that names no node
    Jump,             // the local time jumped
    Resync,           // an hour awake has passed
};

// Hands one step to the logic, or plays it as the worker would.
Reaction Take(CWindowLogic& logic, Step step)
{
    const DeviceBroadcast clock{kDbtDevTypDeviceInterface, kClockPath};
    CRunUnderWay& run = logic.Run();
    switch (step) {
    case Step::RunBegins: run.Begin(); return {};
    case Step::RunLooks: run.LookingForDevice(); return {};
    case Step::RunReadsClock: run.ReadingClock(); return {};
    case Step::RunEnds: run.End(); return {};
    case Step::Connected: return logic.OnJobEvent(DeviceConnected{SimClock()});
    case Step::Failed: return logic.OnJobEvent(OutcomeReached{SyncOutcome::Failed});
    case Step::Succeeded: return logic.OnJobEvent(OutcomeReached{SyncOutcome::Succeeded});
    case Step::Finished: return logic.OnJobEvent(SyncFinished{kClockNode});
    case Step::FoundNothing: return logic.OnJobEvent(SyncFinished{});
    case Step::Arrival: return logic.OnDeviceChange(kDbtDeviceArrival, &clock, kClockNode);
    case Step::Removal: return logic.OnDeviceChange(kDbtDeviceRemoveComplete, &clock, kClockNode);
    case Step::OtherRemoval: {
        const DeviceBroadcast other{kDbtDevTypDeviceInterface, kOtherInterfacePath};
        return logic.OnDeviceChange(kDbtDeviceRemoveComplete, &other, "/dev/hidraw1");
    }
    case Step::SecondArrival:
    case Step::SecondRemoval: {
        const DeviceBroadcast second{kDbtDevTypDeviceInterface, kSecondClockPath};
        return logic.OnDeviceChange(step == Step::SecondArrival ? kDbtDeviceArrival : kDbtDeviceRemoveComplete,
                                    &second, kSecondClockNode);
    }
    case Step::NodeLessRemoval: return logic.OnDeviceChange(kDbtDeviceRemoveComplete, &clock, "");
    case Step::Jump: return logic.OnTimeChange(Changes({platform::TimeChange::ClockStepped}));
    case Step::Resync: return logic.OnTimeChange(Changes({platform::TimeChange::ResyncDue}));
    }
    return {};
}

class WindowLogicTest : public ::testing::Test {
protected:
    CWindowLogic m_logic{[] { return platform::LocalTime{2024, 3, 4, 7, 9, 3, 7, 45}; }};

    Reaction Start(const std::wstring& vendor = L"0C45", const std::wstring& product = L"800B")
    {
        return m_logic.OnBnClickedStart({vendor, product});
    }
    Reaction Arrive(const std::wstring& path = kClockPath)
    {
        const DeviceBroadcast record{kDbtDevTypDeviceInterface, path};
        return m_logic.OnDeviceChange(kDbtDeviceArrival, &record, kClockNode);
    }
    Reaction Remove(const std::wstring& path = kClockPath)
    {
        const DeviceBroadcast record{kDbtDevTypDeviceInterface, path};
        return m_logic.OnDeviceChange(kDbtDeviceRemoveComplete, &record, kClockNode);
    }
    Reaction Job(const JobEvent& event) { return m_logic.OnJobEvent(event); }
    // An arrival of `path` asks for a synchronisation.
    bool Matches(const std::wstring& path) { return Arrive(path).queue != QueueDecision::None; }
};

TEST_F(WindowLogicTest, OpensStoppedWithTheDefaultIdsAndOneSynchronisation)
{
    Reaction opened;
    opened.changes = {ShowText{Control::VendorId, L"0C45"}, ShowText{Control::ProductId, L"800B"},
                      EnableIdFields{false}, ShowText{Control::Status, L"Disconnected"}};
    opened.queue = QueueDecision::AtOpening;
    EXPECT_EQ(m_logic.OnInitDialog(), opened);
    EXPECT_EQ(Arrive(), Nothing()) << "stopped";
    EXPECT_EQ(m_logic.Run().SyncsUnderWay(), 0);
    EXPECT_TRUE(m_logic.Run().LookedForDevice()) << "both flags hold while none is under way";
    EXPECT_TRUE(m_logic.Run().ReadClock());
}

// START sets the filter and queues nothing; STOP leaves the filter and the
// ids START read; START again reads the fields again.
TEST_F(WindowLogicTest, StartStopAndStartAgain)
{
    EXPECT_EQ(Start(L"0C45", L"800B"), StartPressed(0x0C45, 0x800B));
    EXPECT_TRUE(Matches(kClockPath)) << "started";

    EXPECT_EQ(Start(L"1234", L"abcd"), StopPressed()) << "STOP reads no field";
    EXPECT_EQ(Arrive(), Nothing()) << "stopped";

    EXPECT_EQ(Start(L"046d", L"c077"), StartPressed(0x046D, 0xC077));
    EXPECT_TRUE(Matches(kOtherDevicePath)) << "the ids START read last";
    EXPECT_FALSE(Matches(kClockPath));
}

TEST_F(WindowLogicTest, IdTextsAreParsedAsHexAndKeptUpperCased)
{
    struct Case {
        const wchar_t* text;
        std::int32_t value;
        const wchar_t* kept;
    };
    const Case cases[] = {
        {L"0c45", 0x0C45, L"0C45"},
        {L"0x0C45", 0x0C45, L"0X0C45"},
        {L" 0C45", 0x0C45, L" 0C45"},
        {L"12G4", 0x12, L"12G4"},
        {L"", 0, L""},
        {L"zz", 0, L"ZZ"},
        {L"-1", -1, L"-1"},
        {L"FFFFFFFF", 2147483647, L"FFFFFFFF"},
        {L"-FFFFFFFF", -2147483647 - 1, L"-FFFFFFFF"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(Printable(c.text));
        for (const bool vendor : {true, false}) {
            SCOPED_TRACE(vendor ? "vendor" : "product");
            const Reaction started = vendor ? Start(c.text, L"800b") : Start(L"0c45", c.text);
            ASSERT_TRUE(started.filter);
            EXPECT_EQ(*started.filter, vendor ? (IdFilter{c.value, 0x800B}) : (IdFilter{0x0C45, c.value}));
            // What arrivals are matched against is the text as typed,
            // upper-cased: found in a path that holds it, and in the real
            // path only where that holds it too. An empty vendor text
            // matches nothing, an empty product text every path.
            const std::wstring kept = c.kept;
            const bool matchesAny = !(vendor && kept.empty());
            EXPECT_EQ(Matches(PathNaming(vendor ? kept : L"0C45", vendor ? L"800B" : kept)), matchesAny);
            EXPECT_EQ(Matches(kClockPath), matchesAny && UpperCase(kClockPath).find(kept) != std::wstring::npos);
            Start();  // STOP
        }
    }
}

TEST_F(WindowLogicTest, ArrivalMatching)
{
    struct Case {
        const char* name;
        const wchar_t* vendor;
        const wchar_t* product;
        std::wstring path;
        bool queues;
    };
    const Case cases[] = {
        {"default ids", L"0C45", L"800B", kClockPath, true},
        {"lower-case path", L"0C45", L"800B", LowerCase(kClockPath), true},
        {"lower-case ids", L"0c45", L"800b", kClockPath, true},
        {"another interface", L"0C45", L"800B", kOtherInterfacePath, false},
        {"no interface number", L"0C45", L"800B", kNoInterfaceNumberPath, false},
        {"another device", L"0C45", L"800B", kOtherDevicePath, false},
        {"empty vendor", L"", L"800B", kClockPath, false},
        {"empty product", L"0C45", L"", kClockPath, true},
        {"part of the product id", L"0C45", L"00B", kClockPath, true},
        {"text of the class GUID", L"11CF", L"", kOtherDevicePath, true},
        {"0x prefix", L"0x0C45", L"800B", kClockPath, false},
        {"leading blank", L" 0C45", L"800B", kClockPath, false},
        {"trailing blank", L"0C45", L"800B ", kClockPath, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        CWindowLogic logic;
        logic.OnBnClickedStart({c.vendor, c.product});
        const DeviceBroadcast arrival{kDbtDevTypDeviceInterface, c.path};
        // No run under way: one waiting covers the arrival, else one is queued.
        EXPECT_EQ(logic.OnDeviceChange(kDbtDeviceArrival, &arrival, kClockNode),
                  c.queues ? Queues(QueueDecision::UnlessWaiting) : Nothing());
        EXPECT_EQ(logic.OnDeviceChange(kDbtDeviceRemoveComplete, &arrival, kClockNode),
                  c.queues ? StatusShows(L"Disconnected") : Nothing())
            << "a removal matches as an arrival does";
    }
}

TEST_F(WindowLogicTest, NothingHappensBeforeStartOrAfterStop)
{
    EXPECT_EQ(Arrive(), Nothing());
    EXPECT_EQ(Remove(), Nothing());
    Start();
    Start();  // STOP
    EXPECT_EQ(Arrive(), Nothing());
    EXPECT_EQ(Remove(), Nothing());
}

TEST_F(WindowLogicTest, OtherEventCodesRecordKindsAndNoRecordAreIgnored)
{
    Start();
    const DeviceBroadcast record{kDbtDevTypDeviceInterface, kClockPath};
    for (const std::uint32_t code : {0x8001U, 0x8002U, 0x8003U, 0x0007U, 0x0018U}) {
        SCOPED_TRACE(code);
        EXPECT_EQ(m_logic.OnDeviceChange(code, &record, kClockNode), Nothing());
    }
    for (const std::uint32_t kind : {0U, 2U, 3U, 4U, 6U}) {
        SCOPED_TRACE(kind);
        const DeviceBroadcast other{kind, kClockPath};
        EXPECT_EQ(m_logic.OnDeviceChange(kDbtDeviceArrival, &other, kClockNode), Nothing());
        EXPECT_EQ(m_logic.OnDeviceChange(kDbtDeviceRemoveComplete, &other, kClockNode), Nothing());
    }
    EXPECT_EQ(m_logic.OnDeviceChange(kDbtDeviceArrival, nullptr, kClockNode), Nothing());
    EXPECT_EQ(m_logic.OnDeviceChange(kDbtDeviceRemoveComplete, nullptr, kClockNode), Nothing());
}

struct Expected {
    Step step;
    Reaction reaction;
};

// Sequences of events as they happen while started, each with what the
// window does for it.
// On Windows the device being set is named by its interface path: in lower
// case by the listing the run found it in, in upper case by the removal's
// notification. It is the same device.
TEST_F(WindowLogicTest, TheRunsDeviceIsKnownInTheRemovalWhateverItsAsciiCase)
{
    const std::string listed = R"(\\?\hid#vid_0c45&pid_800b&mi_03#7&1&0&0000#{4d1e55b2-f16f-11cf-88cb-001111000030})";
    const std::string notified = R"(\\?\HID#VID_0C45&PID_800B&MI_03#7&1&0&0000#{4D1E55B2-F16F-11CF-88CB-001111000030})";
    const std::string other = R"(\\?\HID#VID_0C45&PID_800B&MI_03#7&2&0&0000#{4D1E55B2-F16F-11CF-88CB-001111000030})";
    const DeviceBroadcast record{kDbtDevTypDeviceInterface, kClockPath};
    const struct {
        const std::string& listed;
        const std::string& removed;
        bool endsDisconnected;
    } cases[] = {{listed, notified, true}, {notified, listed, true}, {listed, other, false}};
    for (const auto& [found, removed, endsDisconnected] : cases) {
        SCOPED_TRACE(found + " / " + removed);
        CWindowLogic logic{[] { return platform::LocalTime{2024, 3, 4, 7, 9, 3, 7, 45}; }};
        logic.OnBnClickedStart({L"0C45", L"800B"});
        logic.Run().Begin();
        logic.OnDeviceChange(kDbtDeviceRemoveComplete, &record, removed);
        logic.OnJobEvent(OutcomeReached{SyncOutcome::Succeeded});
        logic.Run().End();
        EXPECT_EQ(logic.OnJobEvent(SyncFinished{found}),
                  endsDisconnected ? StatusShows(L"Disconnected") : Reaction{});
    }
}

TEST_F(WindowLogicTest, WhatEachEventDoesAsARunGoes)
{
    Reaction connected;
    connected.changes = {ShowText{Control::ModelName, L"Sim Clock"}, ShowText{Control::ModelVersion, L"105"},
                         ShowText{Control::Status, L"Device Connected"}};
    const Reaction disconnected = StatusShows(L"Disconnected");
    const Reaction failed = StatusShows(L"Time Correction Failed");
    const Reaction succeeded = StatusShows(L"Time Correction Successful");
    const Reaction ifEmpty = Queues(QueueDecision::IfEmpty);
    const Reaction unlessWaiting = Queues(QueueDecision::UnlessWaiting);
    using enum Step;
    const struct {
        const char* name;
        std::vector<Expected> steps;
    } cases[] = {
        // The texts of one synchronisation in the order the run posts them:
        // the model name, the model version, "Device Connected", the outcome.
        {"one synchronisation",
         {{RunBegins, {}},
          {RunLooks, {}},
          {Connected, connected},
          {RunReadsClock, {}},
          {Succeeded, succeeded},
          {RunEnds, {}},
          {Finished, {}}}},
        // The burst of one device's interfaces arrives before the run looks
        // for its device: it sees them all. From then on one more is queued
        // behind it, however many arrive; with none under way one waiting
        // covers an arrival.
        {"arrivals as the run goes",
         {{RunBegins, {}},
          {Arrival, ifEmpty},
          {Arrival, ifEmpty},
          {Arrival, ifEmpty},
          {RunLooks, {}},
          {Arrival, unlessWaiting},
          {Arrival, unlessWaiting},
          {RunEnds, {}},
          {Arrival, unlessWaiting},
          {Finished, {}},
          {RunBegins, {}},
          {Arrival, ifEmpty}}},
        // A jump is covered by the run under way until it reads the clock;
        // the hourly re-sync by any run under way or queued.
        {"time changes as the run goes",
         {{RunBegins, {}},
          {Jump, ifEmpty},
          {Resync, ifEmpty},
          {RunLooks, {}},
          {Jump, ifEmpty},
          {RunReadsClock, {}},
          {Jump, unlessWaiting},
          {Resync, ifEmpty},
          {RunEnds, {}},
          {Finished, {}},
          {Jump, unlessWaiting},
          {Resync, ifEmpty}}},
        // The device pulled while its synchronisation is under way: whichever
        // of the removal and the run's end comes last, the status ends on
        // "Disconnected".
        {"removal, then the run's end",
         {{RunBegins, {}},
          {RunLooks, {}},
          {Connected, connected},
          {Removal, disconnected},
          {Failed, failed},
          {RunEnds, {}},
          {Finished, disconnected}}},
        {"the run's end, then the removal",
         {{RunBegins, {}},
          {RunLooks, {}},
          {Connected, connected},
          {Failed, failed},
          {RunEnds, {}},
          {Finished, {}},
          {Removal, disconnected},
          {RunBegins, {}},
          {Succeeded, succeeded},
          {RunEnds, {}},
          {Finished, {}}}},
        {"removal before the run looked",
         {{RunBegins, {}}, {Removal, disconnected}, {RunLooks, {}}, {RunEnds, {}}, {FoundNothing, disconnected}}},
        // Two clocks: only the removal of the one being set ends its run on
        // "Disconnected"; the other pulled meanwhile leaves the outcome,
        // whichever comes first.
        {"the other clock pulled while one is set",
         {{RunBegins, {}},
          {RunLooks, {}},
          {Connected, connected},
          {SecondRemoval, disconnected},
          {Succeeded, succeeded},
          {RunEnds, {}},
          {Finished, {}}}},
        {"the other clock pulled once the outcome is shown",
         {{RunBegins, {}},
          {RunLooks, {}},
          {Connected, connected},
          {Succeeded, succeeded},
          {SecondRemoval, disconnected},
          {RunEnds, {}},
          {Finished, {}}}},
        {"the other clock pulled before the run looked",
         {{RunBegins, {}},
          {SecondRemoval, disconnected},
          {RunLooks, {}},
          {Connected, connected},
          {Succeeded, succeeded},
          {RunEnds, {}},
          {Finished, {}}}},
        {"the clock being set pulled, the other stays",
         {{RunBegins, {}},
          {RunLooks, {}},
          {Connected, connected},
          {Removal, disconnected},
          {Failed, failed},
          {RunEnds, {}},
          {Finished, disconnected}}},
        {"the clock being set pulled and the other plugged in",
         {{RunBegins, {}},
          {RunLooks, {}},
          {Connected, connected},
          {Removal, disconnected},
          {SecondArrival, unlessWaiting},
          {Failed, failed},
          {RunEnds, {}},
          {Finished, disconnected}}},
        {"both clocks pulled",
         {{RunBegins, {}},
          {RunLooks, {}},
          {Connected, connected},
          {SecondRemoval, disconnected},
          {Removal, disconnected},
          {Failed, failed},
          {RunEnds, {}},
          {Finished, disconnected}}},
        // A removal that names no node may be the clock being set; the other
        // clock pulled during a run that found nothing may be what it looked
        // for.
        {"a removal that names no node",
         {{RunBegins, {}},
          {RunLooks, {}},
          {Connected, connected},
          {NodeLessRemoval, disconnected},
          {Succeeded, succeeded},
          {RunEnds, {}},
          {Finished, disconnected}}},
        {"the other clock pulled during a run that found nothing",
         {{RunBegins, {}},
          {RunLooks, {}},
          {SecondRemoval, disconnected},
          {RunEnds, {}},
          {FoundNothing, disconnected}}},
        // Removed and back before the run's end: the outcome stands, and the
        // arrival queues one more.
        {"removed and back",
         {{RunBegins, {}},
          {RunLooks, {}},
          {Connected, connected},
          {Removal, disconnected},
          {Arrival, unlessWaiting},
          {Succeeded, succeeded},
          {RunEnds, {}},
          {Finished, {}}}},
        // With no run under way, a removal leaves the next run's outcome.
        {"removal between runs",
         {{Removal, disconnected},
          {RunBegins, {}},
          {RunLooks, {}},
          {Succeeded, succeeded},
          {RunEnds, {}},
          {Finished, {}}}},
        // The window shows a run's end after the next run has begun on the
        // worker: "Disconnected" holds until the last run under way at the
        // removal has ended; the one after that stands.
        {"removal while the next run begins",
         {{RunBegins, {}},
          {RunLooks, {}},
          {Removal, disconnected},
          {RunEnds, {}},
          {RunBegins, {}},
          {Finished, disconnected},
          {RunLooks, {}},
          {Failed, failed},
          {RunEnds, {}},
          {Finished, disconnected},
          {RunBegins, {}},
          {RunLooks, {}},
          {Succeeded, succeeded},
          {RunEnds, {}},
          {Finished, {}}}},
        // A removal that does not name the wanted interface changes nothing.
        {"another interface removed",
         {{OtherRemoval, {}},
          {RunBegins, {}},
          {RunLooks, {}},
          {Connected, connected},
          {OtherRemoval, {}},
          {Succeeded, succeeded},
          {RunEnds, {}},
          {Finished, {}}}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        CWindowLogic logic;
        logic.OnBnClickedStart({L"0C45", L"800B"});
        for (std::size_t i = 0; i < c.steps.size(); ++i) {
            SCOPED_TRACE(testing::Message() << "step " << i);
            EXPECT_EQ(Take(logic, c.steps[i].step), c.steps[i].reaction);
        }
    }
}

TEST_F(WindowLogicTest, EachReportedOutcomesStatus)
{
    const struct {
        SyncOutcome outcome;
        const wchar_t* status;
    } cases[] = {
        {SyncOutcome::Succeeded, L"Time Correction Successful"}, {SyncOutcome::Failed, L"Time Correction Failed"},
        {SyncOutcome::NoAccess, L"No Access to Device"},         {SyncOutcome::DeviceBusy, L"Time Correction Failed"},
        {SyncOutcome::ClockNotSet, L"Time Correction Failed"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(static_cast<int>(c.outcome));
        EXPECT_EQ(Job(OutcomeReached{c.outcome}), StatusShows(c.status));
    }
}

TEST_F(WindowLogicTest, TheModelNameIsShownSanitised)
{
    protocol::SyncDevice device = SimClock();
    device.strProduct = L"Clock\u202E\u200Bkcolc\x1B[2J\U000E0041";  // a tag character past U+FFFF
    device.nReleaseNumber = 0xABCD;
    const Reaction connected = Job(DeviceConnected{device});
    ASSERT_EQ(connected.changes.size(), 3U);
    EXPECT_EQ(connected.changes[0],
              (ViewChange{ShowText{Control::ModelName, L"Clock\uFFFD\uFFFDkcolc\uFFFD[2J\uFFFD"}}));
    EXPECT_EQ(connected.changes[1], (ViewChange{ShowText{Control::ModelVersion, L"ABCD"}}));
}

TEST_F(WindowLogicTest, NoWorkerSaysTheCorrectionFailed)
{
    EXPECT_EQ(m_logic.OnNoWorker(), StatusShows(L"Time Correction Failed"));
}

// While started, a jump of the local time and the hourly re-sync queue one
// synchronisation, however many kinds came together. One under way covers
// a jump until it has read the clock for its time report; the re-sync is
// covered by any.
TEST_F(WindowLogicTest, TimeChanges)
{
    using platform::TimeChange;
    const struct {
        const char* name;
        platform::TimeChanges changes;
        bool clockRead;
        QueueDecision queue;
    } cases[] = {
        {"clock set, before the read", Changes({TimeChange::ClockStepped}), false, QueueDecision::IfEmpty},
        {"clock set, after the read", Changes({TimeChange::ClockStepped}), true, QueueDecision::UnlessWaiting},
        {"offset change, after the read", Changes({TimeChange::OffsetChanged}), true, QueueDecision::UnlessWaiting},
        {"resume, after the read", Changes({TimeChange::Resumed}), true, QueueDecision::UnlessWaiting},
        {"events lost, after the read", Changes({TimeChange::EventsLost}), true, QueueDecision::UnlessWaiting},
        {"hourly re-sync, before the read", Changes({TimeChange::ResyncDue}), false, QueueDecision::IfEmpty},
        {"hourly re-sync, after the read", Changes({TimeChange::ResyncDue}), true, QueueDecision::IfEmpty},
        {"both, after the read", Changes({TimeChange::ResyncDue, TimeChange::ClockStepped}), true,
         QueueDecision::UnlessWaiting},
        {"both, before the read", Changes({TimeChange::ResyncDue, TimeChange::Resumed}), false,
         QueueDecision::IfEmpty},
        {"none", Changes({}), true, QueueDecision::None},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        CWindowLogic logic;
        logic.OnBnClickedStart({L"0C45", L"800B"});
        logic.Run().Begin();
        logic.Run().LookingForDevice();
        if (c.clockRead) {
            logic.Run().ReadingClock();
        }
        EXPECT_EQ(logic.OnTimeChange(c.changes), Queues(c.queue));
    }
}

TEST_F(WindowLogicTest, TimeChangesQueueNothingBeforeStartOrAfterStop)
{
    using platform::TimeChange;
    const platform::TimeChanges all = Changes({TimeChange::ClockStepped, TimeChange::ResyncDue});
    EXPECT_EQ(m_logic.OnTimeChange(all), Nothing());
    Start();
    EXPECT_EQ(m_logic.OnTimeChange(all), Queues(QueueDecision::UnlessWaiting)) << "no run under way";
    Start();  // STOP
    EXPECT_EQ(m_logic.OnTimeChange(all), Nothing());
}

TEST_F(WindowLogicTest, TheClockLineForTheClockTimerOnly)
{
    EXPECT_EQ(m_logic.OnTimer(kClockTimerId), Shows(Control::Clock, L"2024-03-07 09:03:07-045"));
    for (const int other : {0, 99, 101, 1000}) {
        EXPECT_EQ(m_logic.OnTimer(other), Nothing()) << other;
    }
}

// The worker's side of one run: how far it has come reaches the window's
// state at once; what it shows is posted in order, its end last.
TEST(WindowLogicRunReporterTest, MarksTheRunAndPostsItsEventsInOrder)
{
    CWindowLogic logic;
    CRunUnderWay& run = logic.Run();
    std::vector<JobEvent> posted;
    {
        CRunReporter reporter(run, [&posted](JobEvent event) { posted.push_back(std::move(event)); });
        EXPECT_EQ(run.SyncsUnderWay(), 1);
        EXPECT_FALSE(run.LookedForDevice());
        EXPECT_FALSE(run.ReadClock());
        reporter.Progress().lookingForDevice();
        EXPECT_TRUE(run.LookedForDevice());
        EXPECT_FALSE(run.ReadClock());
        reporter.Progress().deviceConnected(SimClock());
        reporter.Progress().readingClock();
        EXPECT_TRUE(run.ReadClock());
        reporter.Progress().ended(SyncOutcome::Succeeded);
        protocol::SyncReport report;
        report.outcome = SyncOutcome::Succeeded;
        report.device = SimClock();
        reporter.Ended(report);
        EXPECT_EQ(posted.size(), 2U) << "the end is posted once the run is over";
    }
    ASSERT_EQ(posted.size(), 3U);
    ASSERT_TRUE(std::holds_alternative<DeviceConnected>(posted[0]));
    EXPECT_EQ(std::get<DeviceConnected>(posted[0]).device.strProduct, L"Sim Clock");
    EXPECT_EQ(std::get<DeviceConnected>(posted[0]).device.nReleaseNumber, 0x0105U);
    ASSERT_TRUE(std::holds_alternative<OutcomeReached>(posted[1]));
    EXPECT_EQ(std::get<OutcomeReached>(posted[1]).outcome, SyncOutcome::Succeeded);
    ASSERT_TRUE(std::holds_alternative<SyncFinished>(posted[2]));
    EXPECT_EQ(std::get<SyncFinished>(posted[2]).strNode, kClockNode) << "the end names the run's device";
    EXPECT_TRUE(run.LookedForDevice()) << "both flags hold again";
    EXPECT_TRUE(run.ReadClock());
    EXPECT_EQ(run.SyncsUnderWay(), 1) << "until the window has shown its end";
    logic.OnJobEvent(posted[2]);
    EXPECT_EQ(run.SyncsUnderWay(), 0);
}

// A run that found no device, or was stopped in its settle wait, posts its
// end and nothing else.
TEST(WindowLogicRunReporterTest, ARunThatShowsNothingPostsOnlyItsEnd)
{
    CRunUnderWay run;
    std::vector<JobEvent> posted;
    {
        const CRunReporter reporter(run, [&posted](JobEvent event) { posted.push_back(std::move(event)); });
    }
    ASSERT_EQ(posted.size(), 1U);
    ASSERT_TRUE(std::holds_alternative<SyncFinished>(posted[0]));
    EXPECT_EQ(std::get<SyncFinished>(posted[0]).strNode, "") << "no device";
    EXPECT_TRUE(run.LookedForDevice());
}

}  // namespace
}  // namespace test
}  // namespace halvern::app
