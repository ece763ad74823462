#include "device/hidraw_sysfs.h"
#include "device/report_descriptor.h"

#include <gtest/gtest.h>

#include <sys/sysmacros.h>
#include <sys/types.h>

#include <stdlib.h>

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace halvern::device {
namespace {

namespace fs = std::filesystem;
using Bytes = std::vector<std::uint8_t>;

TEST(ReportDescriptorPathTest, JoinsRootAndNode)
{
    // A root that ends in a slash must not produce a double one: "/" gives "/class/...", not
    // "//class/...".
    const std::vector<std::pair<std::string_view, std::string>> cases{
        {"/sys", "/sys/class/hidraw/hidraw3/device/report_descriptor"},
        {"/tmp/fake/", "/tmp/fake/class/hidraw/hidraw3/device/report_descriptor"},
        {"/", "/class/hidraw/hidraw3/device/report_descriptor"},
    };
    for (const auto& [root, path] : cases) {
        EXPECT_EQ(ReportDescriptorPath(root, "hidraw3"), path) << root;
    }
}

// A sysfs look-alike in a fresh temporary folder, removed afterwards.
class FakeSysfs : public testing::Test {
protected:
    void SetUp() override
    {
        // mkdtemp replaces the six X characters in place, so the pattern has to be a writable
        // string.
        std::string pattern = (fs::temp_directory_path() / "halvern-sysfs-XXXXXX").string();
        ASSERT_NE(::mkdtemp(pattern.data()), nullptr);
        // Set only once the folder exists; after a failed mkdtemp it stays empty and TearDown
        // removes nothing.
        m_root = pattern;
    }

    void TearDown() override
    {
        // With an error code, remove_all reports a failure through it rather than by a filesystem
        // exception out of TearDown.
        std::error_code ignored;
        if (!m_root.empty()) fs::remove_all(m_root, ignored);
    }

    // Uses the function under test, so files are written where the read looks for them; the
    // literal paths in JoinsRootAndNode pin the layout itself.
    fs::path DescriptorFile(const std::string& node) const
    {
        return fs::path(ReportDescriptorPath(m_root.string(), node));
    }

    // Writes the node's descriptor and its device number, as the kernel
    // publishes them: hidrawN is character device kMajor:N.
    void WriteDescriptor(const std::string& node, const Bytes& bytes) const
    {
        const fs::path file = DescriptorFile(node);
        // Creates hidrawN/device, and with it the hidrawN folder that WriteDeviceNumber needs for
        // its dev file.
        fs::create_directories(file.parent_path());
        std::ofstream out(file, std::ios::binary);
        out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
        ASSERT_TRUE(out.good());
        // substr(6) drops "hidraw", so "hidraw3" publishes "243:3" and a newline.
        WriteDeviceNumber(node, std::to_string(kMajor) + ":" + node.substr(6) + "\n");
    }

    // Replaces the whole dev file, so a test can overwrite the matching number that
    // WriteDescriptor left. The node's folder must exist already.
    void WriteDeviceNumber(const std::string& node, const std::string& text) const
    {
        std::ofstream out(m_root / "class/hidraw" / node / "dev");
        out << text;
        ASSERT_TRUE(out.good());
    }

    // What stat() of /dev/hidrawN gives for the node the kernel numbered N.
    static dev_t DeviceNumberOf(std::string_view devicePath)
    {
        // Takes the text from the first digit on, and stoul stops at the first character that is
        // no digit: "/dev/hidraw3" and "/dev/hidraw3x" both give minor 3. The path must hold a
        // digit, or substr throws.
        const auto digits = devicePath.substr(devicePath.find_first_of("0123456789"));
        return makedev(kMajor, static_cast<unsigned>(std::stoul(std::string(digits))));
    }

    std::optional<Bytes> Read(std::string_view devicePath) const
    {
        // Without a digit DeviceNumberOf would throw, so such a path is passed on with minor 0.
        if (devicePath.find_first_of("0123456789") == std::string_view::npos) {
            return ReadReportDescriptor(m_root.string(), devicePath, makedev(kMajor, 0));
        }
        return ReadReportDescriptor(m_root.string(), devicePath, DeviceNumberOf(devicePath));
    }

    // RefusesNodeThatIsAnotherDevice spells 243 and 244 out in its texts; change them together
    // with this value.
    static constexpr unsigned kMajor = 243;

    fs::path m_root;
};

// Vendor collection with one 64-byte feature report and no report id.
const Bytes kVendorFeatureDescriptor{0x06, 0x00, 0xFF, 0x09, 0x01, 0xA1, 0x01, 0x75,
                                     0x08, 0x95, 0x40, 0x09, 0x01, 0xB1, 0x02, 0xC0};

TEST_F(FakeSysfs, ReadsDescriptorOfNamedNode)
{
    WriteDescriptor("hidraw3", kVendorFeatureDescriptor);
    // A second node with other content shows that the name picks the file.
    WriteDescriptor("hidraw4", Bytes{0xC0});

    const std::optional<Bytes> bytes = Read("/dev/hidraw3");

    ASSERT_EQ(bytes, kVendorFeatureDescriptor);
    // Size 8 times count 64 is 512 bits, or 64 bytes; one more byte for the report id makes 65,
    // even though this descriptor declares no id.
    EXPECT_EQ(ParseReportLengths(*bytes), (ReportLengths{0, 0, 65}));
}

TEST_F(FakeSysfs, ReadsRootWithTrailingSlash)
{
    WriteDescriptor("hidraw0", kVendorFeatureDescriptor);
    EXPECT_EQ(ReadReportDescriptor(m_root.string() + "/", "/dev/hidraw0", DeviceNumberOf("/dev/hidraw0")),
              kVendorFeatureDescriptor);
}

TEST_F(FakeSysfs, ReadsFilesUpToTheLimit)
{
    // 4096 bytes is the largest size accepted. Size 0 must give an empty vector, which does not
    // compare equal to nullopt.
    const std::vector<std::size_t> sizes{0, 1, 4095, 4096};
    for (const std::size_t size : sizes) {
        const Bytes content(size, 0xA5);
        WriteDescriptor("hidraw1", content);
        EXPECT_EQ(Read("/dev/hidraw1"), content) << size;
    }
}

TEST_F(FakeSysfs, RefusesFilesOverTheLimit)
{
    // One byte over the limit is enough for a refusal; the content is not cut down to 4096 bytes.
    const std::vector<std::size_t> sizes{4097, 8192, 100000};
    for (const std::size_t size : sizes) {
        WriteDescriptor("hidraw1", Bytes(size, 0xA5));
        EXPECT_EQ(Read("/dev/hidraw1"), std::nullopt) << size;
    }
}

TEST_F(FakeSysfs, RefusesMissingFile)
{
    WriteDescriptor("hidraw3", kVendorFeatureDescriptor);
    EXPECT_EQ(Read("/dev/hidraw2"), std::nullopt);
    EXPECT_EQ(ReadReportDescriptor((m_root / "elsewhere").string(), "/dev/hidraw3", DeviceNumberOf("/dev/hidraw3")),
              std::nullopt);
}

TEST_F(FakeSysfs, RefusesFolderInPlaceOfFile)
{
    // Makes report_descriptor itself a folder, not just its parents.
    fs::create_directories(DescriptorFile("hidraw5"));
    EXPECT_EQ(Read("/dev/hidraw5"), std::nullopt);
}

// Files exist where a careless join of these paths would lead; none is read.
TEST_F(FakeSysfs, RefusesPathsThatAreNoHidrawNode)
{
    WriteDescriptor("hidraw03", kVendorFeatureDescriptor);
    WriteDescriptor("hidraw3x", kVendorFeatureDescriptor);
    WriteDescriptor("hidraw3", kVendorFeatureDescriptor);
    const std::vector<std::string_view> paths{"/dev/hidraw03", "/dev/hidraw3x", "/dev/../dev/hidraw3", "hidraw3",
                                              "/dev/hidraw3/"};
    for (const std::string_view path : paths) {
        // The last three paths carry the device number of hidraw3, whose files are complete, so it
        // is the form of the path that gets them refused.
        EXPECT_EQ(Read(path), std::nullopt) << path;
    }
}

// Cut at the NUL, this root would name the very file of hidraw3.
TEST_F(FakeSysfs, RefusesRootWithEmbeddedNul)
{
    WriteDescriptor("hidraw3", kVendorFeatureDescriptor);
    // The explicit length 1 is needed: "\0" alone converts to an empty string and would append
    // nothing.
    const std::string root = DescriptorFile("hidraw3").string() + std::string("\0", 1);
    EXPECT_EQ(ReadReportDescriptor(root, "/dev/hidraw3", DeviceNumberOf("/dev/hidraw3")), std::nullopt);
}

// The descriptor is read only when sysfs names the very device that the
// caller holds open; another device behind the same name is refused.
TEST_F(FakeSysfs, RefusesNodeThatIsAnotherDevice)
{
    WriteDescriptor("hidraw3", kVendorFeatureDescriptor);
    // In order: wrong minor, wrong major, empty, no minor, a third number, a major that is no
    // number, and a minor too large for 64 bits.
    const std::vector<std::string> deviceNumbers{
        std::to_string(kMajor) + ":4\n", "244:3\n", "", "243", "243:3:1", "x:3", "243:99999999999999999999"};
    for (const std::string& text : deviceNumbers) {
        WriteDeviceNumber("hidraw3", text);
        EXPECT_EQ(Read("/dev/hidraw3"), std::nullopt) << text;
    }
    fs::remove(m_root / "class/hidraw/hidraw3/dev");
    EXPECT_EQ(Read("/dev/hidraw3"), std::nullopt);
    // With the right number back, the same descriptor is read again, so the refusals above came
    // from the dev file alone.
    WriteDeviceNumber("hidraw3", "243:3\n");
    EXPECT_EQ(Read("/dev/hidraw3"), kVendorFeatureDescriptor);
}

}  // namespace
}  // namespace halvern::device
