#include "device/hid_access.h"
#include "sim_hid_backend.h"

#include <cerrno>
#include <gtest/gtest.h>

#include <utility>

namespace halvern::device {
namespace {

using sim::MakeDescriptor;
using sim::SimHidBackend;
using sim::SimInterface;

TEST(HidAccessTest, OpenReadsReportLengthsFromTheDescriptor)
{
    struct Case {
        sim::DescriptorShape shape;
        std::uint16_t output, feature;
    };
    // The expected lengths count the report id byte in front of the data, even when the descriptor
    // declares no id: 64 bytes give 65. A report that does not exist stays at 0 and does not
    // become 1. With an id declared the sum is the same, so 63 bytes under id 1 give 64.
    const Case cases[] = {
        {{.featureBytes = 64}, 0, 65},
        {{.outputBytes = 4096, .featureBytes = 0}, 4097, 0},
        {{.inputBytes = 64, .outputBytes = 64, .featureBytes = 64, .reportId = 3}, 65, 65},
        {{.featureBytes = 63, .reportId = 1}, 0, 64},
    };
    auto backend = std::make_shared<SimHidBackend>();
    HidAccessLayer layer(backend);
    for (const Case& c : cases) {
        SimInterface i;
        i.path = "/dev/hidraw0";
        i.descriptor = MakeDescriptor(c.shape);
        backend->Plug(i);
        // The pointer goes out of scope at the end of each pass and closes its handle, so the next
        // pass can plug another descriptor in at the same path.
        HidInterfacePtr hid = layer.OpenHidInterface("/dev/hidraw0");
        ASSERT_NE(hid, nullptr);
        EXPECT_EQ(hid->nOutputReportLength, c.output);
        EXPECT_EQ(hid->nFeatureReportLength, c.feature);
    }
    EXPECT_EQ(backend->OpenHandleCount(), 0);
}

TEST(HidAccessTest, FailedOpenLeavesNothingOpen)
{
    auto backend = std::make_shared<SimHidBackend>();
    HidAccessLayer layer(backend);
    SimInterface truncated;
    truncated.path = "/dev/hidraw0";
    truncated.descriptor = MakeDescriptor({});
    truncated.descriptor.resize(truncated.descriptor.size() - 3);  // cut inside an item
    backend->Plug(truncated);
    // Each refusal as the system words it, and what it means.
    const struct {
        const char* path;
        int openError;
        OpenFailure failure;
    } refusals[] = {
        {"/dev/hidraw1", EACCES, OpenFailure::AccessDenied}, {"/dev/hidraw2", EPERM, OpenFailure::AccessDenied},
        {"/dev/hidraw3", EIO, OpenFailure::Other},  // e.g. after a USB autosuspend resume
        {"/dev/hidraw4", EMFILE, OpenFailure::Other},        {"/dev/hidraw5", ENODEV, OpenFailure::NoSuchDevice},
    };
    for (const auto& refusal : refusals) {
        SimInterface refusing;
        refusing.path = refusal.path;
        refusing.openError = refusal.openError;
        backend->Plug(refusing);
    }

    OpenResult why;
    EXPECT_EQ(layer.OpenHidInterface("/dev/hidraw0", &why), nullptr);
    EXPECT_EQ(why.failure, OpenFailure::Other) << "a descriptor that does not parse";
    EXPECT_EQ(why.systemError, 0);
    for (const auto& refusal : refusals) {
        SCOPED_TRACE(refusal.path);
        EXPECT_EQ(layer.OpenHidInterface(refusal.path, &why), nullptr);
        EXPECT_EQ(why.failure, refusal.failure);
        EXPECT_EQ(why.systemError, refusal.openError);
    }
    EXPECT_EQ(layer.OpenHidInterface("/dev/hidraw9", &why), nullptr);
    EXPECT_EQ(why.failure, OpenFailure::NoSuchDevice) << "not there";
    EXPECT_EQ(why.systemError, ENOENT);
    EXPECT_EQ(backend->OpenHandleCount(), 0);
}

TEST(HidAccessTest, CloseHidInterfaceClosesTheInterfaceAndTakesNull)
{
    auto backend = std::make_shared<SimHidBackend>();
    HidAccessLayer layer(backend);
    for (const char* path : {"/dev/hidraw0", "/dev/hidraw1"}) {
        SimInterface i;
        i.path = path;
        i.descriptor = MakeDescriptor({.featureBytes = 64});
        backend->Plug(i);
    }
    HidInterfacePtr first = layer.OpenHidInterface("/dev/hidraw0");
    HidInterfacePtr second = layer.OpenHidInterface("/dev/hidraw1");
    ASSERT_NE(first, nullptr);
    ASSERT_NE(second, nullptr);
    ASSERT_EQ(backend->OpenHandleCount(), 2);

    // Closing takes ownership, so the caller has to move its pointer in.
    HidAccessLayer::CloseHidInterface(std::move(first));
    EXPECT_EQ(backend->OpenHandleCount(), 1) << "only the interface handed in closes";
    HidAccessLayer::CloseHidInterface(nullptr);
    EXPECT_EQ(backend->OpenHandleCount(), 1);
    HidAccessLayer::CloseHidInterface(std::move(second));
    EXPECT_EQ(backend->OpenHandleCount(), 0);
}

TEST(HidAccessTest, ListingIsEmptyWithoutDevicesAndInitialisesLazily)
{
    auto backend = std::make_shared<SimHidBackend>();
    HidAccessLayer layer(backend);
    EXPECT_EQ(backend->InitCalls(), 0) << "nothing is set up before the first listing";
    backend->FailNextInits(1);
    EXPECT_TRUE(layer.Enumerate().empty());
    EXPECT_FALSE(backend->IsInitialised());
    EXPECT_TRUE(layer.Enumerate().empty());
    EXPECT_TRUE(backend->IsInitialised());
    EXPECT_TRUE(layer.Enumerate().empty());
    EXPECT_EQ(backend->InitCalls(), 2) << "a failed set-up is tried again, a good one kept";
    layer.Exit();
    EXPECT_FALSE(backend->IsInitialised());
    layer.Exit();
    EXPECT_EQ(backend->ExitCalls(), 1) << "released once";
}

}  // namespace
}  // namespace halvern::device
