// Which interfaces every run works on: the marked nodes of any model where
// udev's rule marks any, narrowed by --vid/--pid and --device, else those
// with the ids; and the filter a single run and --list open them by.
#include "cli/wanted_devices.h"

#include <gtest/gtest.h>

namespace halvern::cli {
namespace {

const platform::UsbIds kDefault{0x0C45, 0x800B};
const platform::UsbIds kOther{0x1234, 0x5678};

// A clock (command interface hidraw1, bulk hidraw2), a clock of another
// model on hidraw5 and a mouse, listed as hidapi lists them (hidraw1 twice).
const std::vector<device::ListedInterface> kListing = {
    {"/dev/hidraw0", {0x046D, 0xC077}}, {"/dev/hidraw1", kDefault}, {"/dev/hidraw1", kDefault},
    {"/dev/hidraw2", kDefault},         {"/dev/hidraw5", kOther},
};

SyncOptions Options(std::optional<platform::UsbIds> ids, std::string device = {})
{
    SyncOptions options;
    if (ids) {
        options.ids = *ids;
        options.idsGiven = true;
    }
    options.device = std::move(device);
    return options;
}

std::vector<platform::MarkedClockNode> Marks(std::vector<std::string> nodes)
{
    std::vector<platform::MarkedClockNode> marks;
    for (std::string& node : nodes) {
        marks.push_back({std::move(node), {}});
    }
    return marks;
}

TEST(ChooseWanted, TheMarkedNodesOfAnyModelElseTheIds)
{
    const struct {
        const char* name;
        SyncOptions options;
        std::vector<std::string> marked;
        bool byMarks;
        std::vector<device::WantedInterface> wanted;
    } cases[] = {
        {"no marks: every interface with the ids, once each",
         Options(std::nullopt),
         {},
         false,
         {{"/dev/hidraw1", kDefault}, {"/dev/hidraw2", kDefault}}},
        {"no marks, other ids given", Options(kOther), {}, false, {{"/dev/hidraw5", kOther}}},
        {"marks: the marked nodes of any model, in listing order",
         Options(std::nullopt),
         {"/dev/hidraw5", "/dev/hidraw1"},
         true,
         {{"/dev/hidraw1", kDefault}, {"/dev/hidraw5", kOther}}},
        {"marks narrowed by the ids", Options(kOther), {"/dev/hidraw5", "/dev/hidraw1"}, true,
         {{"/dev/hidraw5", kOther}}},
        {"marks narrowed by --device", Options(std::nullopt, "/dev/hidraw5"), {"/dev/hidraw5", "/dev/hidraw1"},
         true, {{"/dev/hidraw5", kOther}}},
        {"an unmarked node is not wanted while others are marked", Options(std::nullopt, "/dev/hidraw2"),
         {"/dev/hidraw1"}, true, {}},
        {"a marked node no longer listed is not wanted", Options(std::nullopt), {"/dev/hidraw9"}, true, {}},
    };
    for (const auto& c : cases) {
        const WantedDevices wanted = ChooseWanted(kListing, c.options, Marks(c.marked));
        EXPECT_EQ(wanted.byMarks, c.byMarks) << c.name;
        EXPECT_EQ(wanted.interfaces, c.wanted) << c.name;
    }
}

// A single run and --list open the chosen interfaces where nodes are
// marked, and none where none of them is wanted; else the ids and node.
TEST(FilterOfWanted, OpensTheChosenInterfacesOrTheIds)
{
    const SyncOptions byDefault = Options(std::nullopt);
    const device::DeviceFilter marked =
        FilterOf(ChooseWanted(kListing, byDefault, Marks({"/dev/hidraw5"})), byDefault);
    EXPECT_TRUE(marked.Wants(kOther, "/dev/hidraw5"));
    EXPECT_FALSE(marked.Wants(kDefault, "/dev/hidraw1"));

    const SyncOptions other = Options(kOther);
    const device::DeviceFilter noneWanted =
        FilterOf(ChooseWanted(kListing, other, Marks({"/dev/hidraw1"})), other);
    EXPECT_FALSE(noneWanted.Wants(kOther, "/dev/hidraw5"));
    EXPECT_FALSE(noneWanted.Wants(kDefault, "/dev/hidraw1"));

    const SyncOptions atNode = Options(std::nullopt, "/dev/hidraw1");
    const device::DeviceFilter unmarked = FilterOf(ChooseWanted(kListing, atNode, {}), atNode);
    EXPECT_TRUE(unmarked.Wants(kDefault, "/dev/hidraw1"));
    EXPECT_FALSE(unmarked.Wants(kDefault, "/dev/hidraw2"));
}

}  // namespace
}  // namespace halvern::cli
