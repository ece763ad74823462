// Mapping uevents to device-interface notifications, one at a time and as a
// stream in the order the kernel sends them.
#include "platform/device_notifications.h"
#include "notification_equality.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <vector>

namespace halvern::platform {
namespace {

using Properties = std::map<std::string, std::string, std::less<>>;

// The last component gives bus, vendor, product and sequence number as 0003:0C45:800B.0004, and
// the 3 in 1-1:1.3 is the USB interface number. Together they yield kUsbPath: MI_03 from the
// interface, and the last component again with each colon turned into an ampersand.
constexpr const char* kUsbHidDevpath = "/devices/pci0000:00/0000:00:14.0/usb1/1-1/1-1:1.3/0003:0C45:800B.0004";
constexpr const char* kUsbHidrawDevpath =
    "/devices/pci0000:00/0000:00:14.0/usb1/1-1/1-1:1.3/0003:0C45:800B.0004/hidraw/hidraw3";
// There is no USB interface directory such as 1-1:1.3 in this path, so the DEVPATH alone cannot
// supply an interface number. Cases that use it show whether the number came from somewhere else:
// kUhidPath if it did, kUhidPathWithoutInterface if not.
constexpr const char* kUhidDevpath = "/devices/virtual/misc/uhid/0003:0C45:800B.0009";
constexpr const char* kUhidHidrawDevpath = "/devices/virtual/misc/uhid/0003:0C45:800B.0009/hidraw/hidraw5";

const std::wstring kUsbPath =
    LR"(\\?\HID#VID_0C45&PID_800B&MI_03#0003&0C45&800B.0004#{4d1e55b2-f16f-11cf-88cb-001111000030})";
const std::wstring kUhidPath =
    LR"(\\?\HID#VID_0C45&PID_800B&MI_03#0003&0C45&800B.0009#{4d1e55b2-f16f-11cf-88cb-001111000030})";
const std::wstring kUhidPathWithoutInterface =
    LR"(\\?\HID#VID_0C45&PID_800B#0003&0C45&800B.0009#{4d1e55b2-f16f-11cf-88cb-001111000030})";

Properties HidProperties(const std::string& devpath, const std::string& phys)
{
    // HID_ID writes the ids with eight digits where the DEVPATH has four, and the mapping has to
    // treat 00000C45 and 0C45 as the same vendor. The ids here are fixed, so a devpath passed in
    // must name 0C45:800B too, or the event counts as contradictory and maps to nothing.
    return {{"SUBSYSTEM", "hid"},
            {"DEVPATH", devpath},
            {"HID_ID", "0003:00000C45:0000800B"},
            {"HID_NAME", "Vendor Clock"},
            {"HID_PHYS", phys},
            {"HID_UNIQ", ""},
            {"MODALIAS", "hid:b0003g0001v00000C45p0000800B"}};
}

Properties HidrawProperties(const std::string& devpath)
{
    // DEVNAME stays hidraw3 whatever devpath is passed, also for kUhidHidrawDevpath, which ends in
    // hidraw5. A test that looks at the node therefore sees which of the two it was taken from.
    return {{"SUBSYSTEM", "hidraw"}, {"DEVPATH", devpath}, {"DEVNAME", "hidraw3"}};
}

// A hidraw event as the monitor passes it on for a present device: its own
// properties plus the HID parent's.
Properties HidrawWithParent(const std::string& devpath, const std::string& phys)
{
    Properties merged = HidrawProperties(devpath);
    // std::map::merge leaves keys alone that are already present, so SUBSYSTEM stays "hidraw" and
    // only the HID_* values and MODALIAS are added. Merging the other way round would turn the
    // event into one of the "hid" subsystem, which is no interface arrival.
    merged.merge(HidProperties(devpath, phys));
    return merged;
}

Properties With(Properties properties, const std::string& key, const std::string& value)
{
    // Works on a copy, so a shared base such as `hidraw` or `marked` can be varied per case. An
    // existing value is replaced, which plain insert would not do; the HID_ID cases depend on
    // that.
    properties.insert_or_assign(key, value);
    return properties;
}

Properties Without(Properties properties, const std::string& key)
{
    properties.erase(key);
    return properties;
}

DeviceNotification Interface(std::uint32_t eventType, const std::wstring& path)
{
    // Sets neither node nor markedClock, so expectations built with this say nothing about them.
    // Both are checked field by field in the tests about the clock mark.
    return {eventType, {kDbtDevTypDeviceInterface, path}};
}

// The event holds the action, the properties and the interface number read from the USB parent,
// empty if there was none. An `expected` of nullopt means that the event must produce no
// notification at all, which differs from one that merely reports a changed node.
struct MapCase {
    const char* name;
    Uevent event;
    std::optional<DeviceNotification> expected;
};

// GoogleTest finds this overload by argument-dependent lookup and prints the case name on failure
// instead of the bytes of the struct.
void PrintTo(const MapCase& c, std::ostream* out)
{
    *out << c.name;
}

// The instantiated suite is registered as Table/MapUeventTest, so the plain TESTs further down can
// use the name MapUeventTest without clashing over the fixture class.
class MapUeventTest : public testing::TestWithParam<MapCase> {};

TEST_P(MapUeventTest, Maps)
{
    EXPECT_EQ(MapUevent(GetParam().event), GetParam().expected);
}

// A missing HID_ID falls back on the ids in the DEVPATH, but one that is malformed, too large or
// contradictory drops the event: FFFF0C45 is not cut to 0C45. An interface number out of range is
// milder, and only the MI part is left out. Events outside hid and hidraw, or without SUBSYSTEM,
// become OEM records whose text is the DEVPATH in upper case with / as #, : as & and hyphens
// removed: /devices/usb1/1-1/1-1:1.3 gives #DEVICES#USB1#11#11&1.3.
INSTANTIATE_TEST_SUITE_P(
    Table, MapUeventTest,
    testing::Values(
        MapCase{"composite_usb_interface_arrives",
                {"add", HidrawWithParent(kUsbHidrawDevpath, "usb-0000:00:14.0-1/input3"), ""},
                Interface(kDbtDeviceArrival, kUsbPath)},
        MapCase{"interface_number_from_usb_parent_attribute",
                {"add", HidrawWithParent(kUhidHidrawDevpath, "somewhere"), "03"},
                Interface(kDbtDeviceArrival, kUhidPath)},
        MapCase{"interface_number_from_devpath",
                {"add", HidrawWithParent(kUsbHidrawDevpath, "00:1a:7d:da:71:13"), ""},
                Interface(kDbtDeviceArrival, kUsbPath)},
        MapCase{"uhid_interface_number_from_phys",
                {"add", HidrawWithParent(kUhidHidrawDevpath, "halvern-sim/input3"), ""},
                Interface(kDbtDeviceArrival, kUhidPath)},
        MapCase{"no_interface_number_no_mi_part",
                {"add", HidrawWithParent(kUhidHidrawDevpath, "halvern-sim"), ""},
                Interface(kDbtDeviceArrival, kUhidPathWithoutInterface)},
        MapCase{
            "lower_case_ids_in_input",
            {"add",
             With(HidrawWithParent("/devices/usb1/1-1/1-1:1.3/0003:0c45:800b.000a/hidraw/hidraw3",
                                   "usb-0000:00:14.0-1/input3"),
                  "HID_ID", "0003:00000c45:0000800b"),
             ""},
            Interface(
                kDbtDeviceArrival,
                LR"(\\?\HID#VID_0C45&PID_800B&MI_03#0003&0C45&800B.000A#{4d1e55b2-f16f-11cf-88cb-001111000030})")},
        MapCase{"ids_from_devpath_when_hid_id_is_missing",
                {"add", HidrawProperties(kUsbHidrawDevpath), ""},
                Interface(kDbtDeviceArrival, kUsbPath)},
        MapCase{"malformed_hid_id",
                {"add", With(HidrawWithParent(kUsbHidrawDevpath, "x/input3"), "HID_ID", "0003:0000XC45:0000800B"),
                 ""},
                std::nullopt},
        MapCase{"huge_vendor_id",
                {"add", With(HidrawWithParent(kUsbHidrawDevpath, "x/input3"), "HID_ID", "0003:FFFF0C45:0000800B"),
                 ""},
                std::nullopt},
        MapCase{"hid_id_disagrees_with_devpath",
                {"add", With(HidrawWithParent(kUsbHidrawDevpath, "x/input3"), "HID_ID", "0003:00000C45:0000800C"),
                 ""},
                std::nullopt},
        MapCase{"huge_sequence_in_devpath",
                {"add", HidrawProperties("/devices/virtual/misc/uhid/0003:0C45:800B.123456789/hidraw/hidraw3"), ""},
                std::nullopt},
        MapCase{"huge_interface_number_is_left_out",
                {"add", HidrawWithParent(kUhidHidrawDevpath, "halvern-sim/input99999"), "1FF"},
                Interface(kDbtDeviceArrival, kUhidPathWithoutInterface)},
        MapCase{"devpath_without_hid_device",
                {"add", HidrawProperties("/devices/virtual/misc/hidraw/hidraw3"), ""},
                std::nullopt},
        MapCase{"missing_devpath",
                {"add", Without(HidrawWithParent(kUsbHidrawDevpath, "x/input3"), "DEVPATH"), ""},
                std::nullopt},
        MapCase{"missing_action", {"", HidrawWithParent(kUsbHidrawDevpath, "x/input3"), ""}, std::nullopt},
        MapCase{"overlong_action",
                {std::string(100, 'a'), HidrawWithParent(kUsbHidrawDevpath, "x/input3"), ""},
                std::nullopt},
        MapCase{"hidraw_removal_from_devpath_alone",
                {"remove", HidrawProperties(kUsbHidrawDevpath), ""},
                Interface(kDbtDeviceRemoveComplete, kUsbPath)},
        MapCase{"hid_add_is_no_interface_arrival",
                {"add", HidProperties(kUsbHidDevpath, "usb-0000:00:14.0-1/input3"), ""},
                Interface(kDbtDevNodesChanged, kUsbPath)},
        MapCase{"hid_remove_is_no_interface_removal",
                {"remove", HidProperties(kUsbHidDevpath, "usb-0000:00:14.0-1/input3"), ""},
                Interface(kDbtDevNodesChanged, kUsbPath)},
        MapCase{"bind",
                {"bind", HidProperties(kUsbHidDevpath, "usb-0000:00:14.0-1/input3"), ""},
                Interface(kDbtDevNodesChanged, kUsbPath)},
        MapCase{"unbind",
                {"unbind", HidProperties(kUsbHidDevpath, "usb-0000:00:14.0-1/input3"), ""},
                Interface(kDbtDevNodesChanged, kUsbPath)},
        MapCase{"hidraw_change",
                {"change", HidrawWithParent(kUsbHidrawDevpath, "usb-0000:00:14.0-1/input3"), ""},
                Interface(kDbtDevNodesChanged, kUsbPath)},
        MapCase{"non_hid_subsystem_add",
                {"add",
                 {{"SUBSYSTEM", "usb"}, {"DEVPATH", "/devices/usb1/1-1/1-1:1.3"}, {"DEVTYPE", "usb_interface"}},
                 ""},
                DeviceNotification{kDbtDeviceArrival, {kDbtDevTypOem, L"#DEVICES#USB1#11#11&1.3"}}},
        MapCase{"non_hid_subsystem_remove",
                {"remove", {{"SUBSYSTEM", "input"}, {"DEVPATH", "/devices/virtual/input/input7"}}, ""},
                DeviceNotification{kDbtDeviceRemoveComplete, {kDbtDevTypOem, L"#DEVICES#VIRTUAL#INPUT#INPUT7"}}},
        MapCase{"missing_subsystem",
                {"add", Without(HidrawWithParent(kUsbHidrawDevpath, "x/input3"), "SUBSYSTEM"), ""},
                DeviceNotification{kDbtDeviceArrival,
                                   {kDbtDevTypOem,
                                    L"#DEVICES#PCI0000&00#0000&00&14.0#USB1#11#11&1.3#0003&0C45&800B.0004#HIDRAW#"
                                    L"HIDRAW3"}}}),
    [](const testing::TestParamInfo<MapCase>& nameInfo) { return std::string(nameInfo.param.name); });

TEST(MapUeventTest, RemovalRebuiltFromDevpathEqualsArrival)
{
    // The arrival can take its interface number from the attribute "03", from input3 in HID_PHYS
    // or from the DEVPATH. The removal has only the DEVPATH, where 1-1:1.3 still gives MI_03. The
    // records must be equal, since a receiver pairs a removal with its arrival by the path.
    const auto arrival = MapUevent({"add", HidrawWithParent(kUsbHidrawDevpath, "usb-0000:00:14.0-1/input3"), "03"});
    const auto removal = MapUevent({"remove", HidrawProperties(kUsbHidrawDevpath), ""});
    ASSERT_TRUE(arrival && removal);
    EXPECT_EQ(arrival->eventType, kDbtDeviceArrival);
    EXPECT_EQ(removal->eventType, kDbtDeviceRemoveComplete);
    EXPECT_EQ(removal->record, arrival->record);
}

// The clock mark that udev's rule gives hidraw nodes, as udev's events carry it.
TEST(MapUeventTest, CarriesTheClockMarkOfHidrawNodesOnly)
{
    struct Case {
        const char* name;
        Uevent event;
        bool marked;
    };
    const Properties hidraw = HidrawWithParent(kUsbHidrawDevpath, "usb-0000:00:14.0-1/input3");
    // Only the value "1" on a hidraw event counts as a mark; "0" is the same as none. The HID
    // parent with the same property stays unmarked, because it has no node that could be opened.
    const Case cases[] = {
        {"marked arrival", {"add", With(hidraw, "HALVERN_CLOCK", "1"), ""}, true},
        {"marked change", {"change", With(hidraw, "HALVERN_CLOCK", "1"), ""}, true},
        {"mark of another value", {"add", With(hidraw, "HALVERN_CLOCK", "0"), ""}, false},
        {"no mark", {"add", hidraw, ""}, false},
        {"HID device, not a node",
         {"add", With(HidProperties(kUsbHidDevpath, "usb-0000:00:14.0-1/input3"), "HALVERN_CLOCK", "1"), ""},
         false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const auto notification = MapUevent(c.event);
        // Guards the dereference below. A failed ASSERT leaves the whole test, so the cases after
        // it do not run.
        ASSERT_TRUE(notification.has_value());
        EXPECT_EQ(notification->markedClock, c.marked);
    }
}

TEST(HidInterfaceTrackerTest, RemovalCarriesTheMarkTheNodeHadLast)
{
    const Properties marked = With(HidrawWithParent(kUhidHidrawDevpath, "s/input3"), "HALVERN_CLOCK", "1");
    // The kernel's own removal has no HALVERN_CLOCK and no HID_PHYS, so a mark on the resulting
    // notification can only come from what the tracker remembered.
    const Uevent kernelRemoval{"remove", HidrawProperties(kUhidHidrawDevpath), ""};
    struct Case {
        const char* name;
        std::vector<Uevent> before;  // the removal follows
        bool presentAtStart;
        bool removalMarked;
    };
    // The latest event before the removal decides: a change without the property takes the mark
    // away, and a change with it gives the mark to a node that arrived without one. A node noted
    // at the start needs no "add" for its mark to be kept.
    const Case cases[] = {
        {"marked at arrival", {{"add", marked, ""}}, false, true},
        {"marked when present at start", {}, true, true},
        {"mark taken away by a change",
         {{"add", marked, ""}, {"change", HidrawWithParent(kUhidHidrawDevpath, "s/input3"), ""}},
         false,
         false},
        {"mark given by a change",
         {{"add", HidrawWithParent(kUhidHidrawDevpath, "s/input3"), ""}, {"change", marked, ""}},
         false,
         true},
        {"never marked", {{"add", HidrawWithParent(kUhidHidrawDevpath, "s/input3"), ""}}, false, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        HidInterfaceTracker tracker;
        // Devices present at the start have to be noted before the events are processed, as the
        // tracker would otherwise handle the removal without knowing the node.
        if (c.presentAtStart) tracker.NotePresent({"", marked, ""});
        for (const Uevent& event : c.before) tracker.Process(event);
        const auto removal = tracker.Process(kernelRemoval);
        ASSERT_TRUE(removal.has_value());
        EXPECT_EQ(removal->eventType, kDbtDeviceRemoveComplete);
        // The DEVNAME in this event is hidraw3, so the expected node comes from the last component
        // of the DEVPATH.
        EXPECT_EQ(removal->node, "/dev/hidraw5");
        EXPECT_EQ(removal->markedClock, c.removalMarked);
    }
}

// Event streams in the order the kernel sends them on plug and unplug.
struct StreamCase {
    const char* name;
    std::vector<Uevent> events;
    // Holds only the notifications that were produced, so it can be shorter than `events`: the
    // malformed HID device below has three events and two notifications.
    std::vector<DeviceNotification> expected;
};

void PrintTo(const StreamCase& c, std::ostream* out)
{
    *out << c.name;
}

std::vector<Uevent> PlugAndUnplug(const std::string& hidDevpath, const std::string& hidrawDevpath,
                                  const std::string& phys)
{
    // The hidraw events carry neither HID_PHYS nor an interface number, so for a uhid device the
    // tracker has to connect them to the HID device added first. That works through the DEVPATH,
    // so hidrawDevpath must lie below hidDevpath.
    return {{"add", HidProperties(hidDevpath, phys), ""},
            {"add", HidrawProperties(hidrawDevpath), ""},  // parent lookup failed: nothing merged
            {"bind", HidProperties(hidDevpath, phys), ""},
            {"remove", HidrawProperties(hidrawDevpath), ""},
            {"unbind", HidProperties(hidDevpath, phys), ""},
            {"remove", HidProperties(hidDevpath, phys), ""}};
}

std::vector<DeviceNotification> ExpectedPlugAndUnplug(const std::wstring& path)
{
    // Matches the six events of PlugAndUnplug one to one. Only the two hidraw events become
    // arrival and removal; the four HID events report a changed node, though with the same full
    // path.
    return {Interface(kDbtDevNodesChanged, path), Interface(kDbtDeviceArrival, path),
            Interface(kDbtDevNodesChanged, path), Interface(kDbtDeviceRemoveComplete, path),
            Interface(kDbtDevNodesChanged, path), Interface(kDbtDevNodesChanged, path)};
}

class HidInterfaceTrackerTest : public testing::TestWithParam<StreamCase> {};

TEST_P(HidInterfaceTrackerTest, ReportsStream)
{
    HidInterfaceTracker tracker;
    std::vector<DeviceNotification> got;
    for (const Uevent& event : GetParam().events) {
        if (auto notification = tracker.Process(event)) got.push_back(*notification);
    }
    EXPECT_EQ(got, GetParam().expected);
    // Every device that went is forgotten: its hidraw node maps afterwards as
    // it does with nothing remembered.
    for (const Uevent& event : GetParam().events) {
        if (event.properties.find("SUBSYSTEM")->second != "hidraw") continue;
        for (const char* action : {"add", "remove"}) {
            const Uevent bare{action, HidrawProperties(event.properties.find("DEVPATH")->second), ""};
            EXPECT_EQ(HidInterfaceTracker(tracker).Process(bare), MapUevent(bare)) << action;
        }
    }
}

// In the replayed stream the second "add" is a changed node, since the interface is already known,
// and the first "remove" still has MI_03 from memory. In the malformed stream the HID device is
// dropped along with its input3, so the hidraw events that follow are built from the DEVPATH alone
// and have no MI part.
INSTANTIATE_TEST_SUITE_P(
    Table, HidInterfaceTrackerTest,
    testing::Values(
        StreamCase{"usb_interface", PlugAndUnplug(kUsbHidDevpath, kUsbHidrawDevpath, "usb-0000:00:14.0-1/input3"),
                   ExpectedPlugAndUnplug(kUsbPath)},
        // Only the "add hid" event knows the interface number of a uhid device.
        StreamCase{"uhid_interface", PlugAndUnplug(kUhidDevpath, kUhidHidrawDevpath, "halvern-sim/input3"),
                   ExpectedPlugAndUnplug(kUhidPath)},
        StreamCase{"uhid_without_interface_number", PlugAndUnplug(kUhidDevpath, kUhidHidrawDevpath, "halvern-sim"),
                   ExpectedPlugAndUnplug(kUhidPathWithoutInterface)},
        StreamCase{"replayed_add_reports_one_arrival",
                   {{"add", HidrawWithParent(kUhidHidrawDevpath, "s/input3"), ""},
                    {"add", HidrawWithParent(kUhidHidrawDevpath, "s/input3"), ""},
                    {"remove", HidrawProperties(kUhidHidrawDevpath), ""},
                    {"remove", HidrawProperties(kUhidHidrawDevpath), ""}},
                   {Interface(kDbtDeviceArrival, kUhidPath), Interface(kDbtDevNodesChanged, kUhidPath),
                    Interface(kDbtDeviceRemoveComplete, kUhidPath),
                    // Nothing is remembered any more: rebuilt from the DEVPATH alone.
                    Interface(kDbtDeviceRemoveComplete, kUhidPathWithoutInterface)}},
        StreamCase{"malformed_hid_device_is_not_remembered",
                   {{"add", With(HidProperties(kUhidDevpath, "s/input3"), "HID_ID", "0003:zzzz:800B"), ""},
                    {"add", HidrawProperties(kUhidHidrawDevpath), ""},
                    {"remove", HidrawProperties(kUhidHidrawDevpath), ""}},
                   {Interface(kDbtDeviceArrival, kUhidPathWithoutInterface),
                    Interface(kDbtDeviceRemoveComplete, kUhidPathWithoutInterface)}}),
    [](const testing::TestParamInfo<StreamCase>& nameInfo) { return std::string(nameInfo.param.name); });

// The removal names no interface number and its uhid DEVPATH has none, so MI_03 in the result
// proves that NotePresent stored the path. Without that the result would be
// kUhidPathWithoutInterface.
TEST(HidInterfaceTrackerTest, RemovalOfInterfacePresentAtStartRepeatsItsPath)
{
    HidInterfaceTracker tracker;
    tracker.NotePresent({"", HidrawWithParent(kUhidHidrawDevpath, "halvern-sim/input3"), ""});

    const auto removal = tracker.Process({"remove", HidrawProperties(kUhidHidrawDevpath), ""});

    EXPECT_EQ(removal, Interface(kDbtDeviceRemoveComplete, kUhidPath));
}

// Being noted at the start is not the same as having been reported. The first "add" after
// NotePresent is still an arrival, while a second "add" in the replayed stream is only a changed
// node.
TEST(HidInterfaceTrackerTest, ArrivalOfInterfaceAlsoSeenAtStartIsReported)
{
    HidInterfaceTracker tracker;
    tracker.NotePresent({"", HidrawWithParent(kUhidHidrawDevpath, "halvern-sim/input3"), ""});

    const auto arrival = tracker.Process({"add", HidrawWithParent(kUhidHidrawDevpath, "halvern-sim/input3"), ""});

    EXPECT_EQ(arrival, Interface(kDbtDeviceArrival, kUhidPath));
}

// Devices that never go are remembered up to a bound: beyond it the oldest
// are forgotten, so their removal is rebuilt from the DEVPATH alone, while
// the newest still repeat the path their arrival announced.
TEST(HidInterfaceTrackerTest, MemoryStaysBounded)
{
    const auto hidrawOf = [](unsigned i) {
        char hidDevpath[64];
        std::snprintf(hidDevpath, sizeof hidDevpath, "/devices/virtual/misc/uhid/0003:0C45:800B.%04X", i);
        return std::string(hidDevpath) + "/hidraw/hidraw0";
    };
    constexpr unsigned kDevices = 3 * HidInterfaceTracker::kMaxRemembered;
    HidInterfaceTracker tracker;
    for (unsigned i = 0; i < kDevices; ++i) {
        const std::string hidraw = hidrawOf(i);
        tracker.Process({"add", HidProperties(hidraw.substr(0, hidraw.find("/hidraw/")), "s/input3"), ""});
        tracker.Process({"add", HidrawProperties(hidraw), ""});
    }
    const auto removalNamesInterface = [&tracker, &hidrawOf](unsigned i) {
        const auto removal = HidInterfaceTracker(tracker).Process({"remove", HidrawProperties(hidrawOf(i)), ""});
        return removal && std::wstring_view(removal->record.dbcc_name).find(L"&MI_03#") != std::wstring_view::npos;
    };
    EXPECT_FALSE(removalNamesInterface(0)) << "the oldest is forgotten";
    EXPECT_TRUE(removalNamesInterface(kDevices - 1)) << "the newest is remembered";
}

// `requested` is the setting and `expected` what it resolves to, given whether the udev daemon is
// running.
struct SourceCase {
    UeventSource requested;
    bool udevDaemonRuns;
    UeventSource expected;
};

const char* NameOf(UeventSource source)
{
    // There is no default label, so compilers that check switches over enums can warn when an
    // enumerator is added. The "?" after the switch covers values outside the enumeration.
    switch (source) {
    case UeventSource::Automatic: return "Automatic";
    case UeventSource::Udev: return "Udev";
    case UeventSource::Kernel: return "Kernel";
    }
    return "?";
}

void PrintTo(const SourceCase& c, std::ostream* out)
{
    *out << NameOf(c.requested) << (c.udevDaemonRuns ? "_with_udev" : "_without_udev");
}

class ResolveUeventSourceTest : public testing::TestWithParam<SourceCase> {};

TEST_P(ResolveUeventSourceTest, Resolves)
{
    EXPECT_EQ(ResolveUeventSource(GetParam().requested, GetParam().udevDaemonRuns), GetParam().expected);
}

// Only Automatic depends on the daemon. An explicit choice is kept even if it does not fit the
// situation: Udev without a daemon stays Udev and does not fall back to Kernel.
INSTANTIATE_TEST_SUITE_P(Table, ResolveUeventSourceTest,
                         testing::Values(SourceCase{UeventSource::Automatic, true, UeventSource::Udev},
                                         SourceCase{UeventSource::Automatic, false, UeventSource::Kernel},
                                         SourceCase{UeventSource::Kernel, true, UeventSource::Kernel},
                                         SourceCase{UeventSource::Udev, false, UeventSource::Udev}));

}  // namespace
}  // namespace halvern::platform
