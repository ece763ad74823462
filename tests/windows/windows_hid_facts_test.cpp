// The pure half of the Windows HID back end: what interface paths say, what
// Windows errors stand for, and the report lengths of the capabilities.
#include "device/windows_hid_facts.h"

#include <gtest/gtest.h>

#include <windows.h>

#include <cerrno>
#include <ostream>
#include <string>

namespace halvern::device {
namespace {

struct PathCase {
    const char* name;
    std::string path;
    InterfacePathFacts facts;

    friend void PrintTo(const PathCase& c, std::ostream* os) { *os << c.name; }
};

constexpr platform::UsbIds kClock{0x0C45, 0x800B};

class InterfacePathTest : public testing::TestWithParam<PathCase> {};

TEST_P(InterfacePathTest, ReadsIdsAndInterfaceNumberFromTheDevicePart)
{
    EXPECT_EQ(ParseInterfacePath(GetParam().path), GetParam().facts);
}

INSTANTIATE_TEST_SUITE_P(
    Table, InterfacePathTest,
    testing::Values(
        PathCase{"AsWineLists",
                 R"(\\?\hid#vid_0c45&pid_800b&mi_03#7&1a2b3c4d&0&0000#{4d1e55b2-f16f-11cf-88cb-001111000030})",
                 {kClock, 3}},
        PathCase{"UpperCase",
                 R"(\\?\HID#VID_0C45&PID_800B&MI_0A#7&1A2B&0&0000#{4D1E55B2-F16F-11CF-88CB-001111000030})",
                 {kClock, 10}},
        PathCase{"Collection", R"(\\?\hid#vid_0c45&pid_800b&mi_01&col02#8&2b&0&0001#{4d1e55b2})", {kClock, 1}},
        PathCase{"NoInterfaceNumber",
                 R"(\\?\hid#vid_046d&pid_c52b#7&1&0&0000#{4d1e55b2})",
                 {platform::UsbIds{0x046D, 0xC52B}, -1}},
        PathCase{"MiOnlyInTheDevicePart", R"(\\?\hid#vid_0c45&pid_800b#mi_03&x#{4d1e55b2})", {kClock, -1}},
        PathCase{"MiOfThreeDigits", R"(\\?\hid#vid_0c45&pid_800b&mi_003#7&1#{x})", {kClock, -1}},
        PathCase{"MiNotHex", R"(\\?\hid#vid_0c45&pid_800b&mi_0g#7&1#{x})", {kClock, -1}},
        PathCase{"ShortVendor", R"(\\?\hid#vid_c45&pid_800b&mi_03#7&1#{x})", {std::nullopt, 3}},
        PathCase{"NoProduct", R"(\\?\hid#vid_0c45&mi_03#7&1#{x})", {std::nullopt, 3}},
        PathCase{"OneHashOnly", R"(\\?\hid#vid_0c45&pid_800b&mi_03)", {std::nullopt, -1}},
        PathCase{"Empty", "", {std::nullopt, -1}}, PathCase{"HidrawNode", "/dev/hidraw3", {std::nullopt, -1}},
        PathCase{"TooLong",
                 R"(\\?\hid#vid_0c45&pid_800b&mi_03#)" + std::string(2000, 'x') + "#{x}",
                 {std::nullopt, -1}}),
    [](const testing::TestParamInfo<PathCase>& nameInfo) { return std::string(nameInfo.param.name); });

TEST(OpenFailureOf, TellsADeniedOrUnsharedOpenApart)
{
    EXPECT_EQ(OpenFailureOf(ERROR_ACCESS_DENIED), OpenFailure::AccessDenied);
    EXPECT_EQ(OpenFailureOf(ERROR_SHARING_VIOLATION), OpenFailure::AccessDenied);
    for (const DWORD error :
         std::initializer_list<DWORD>{ERROR_FILE_NOT_FOUND, ERROR_GEN_FAILURE, ERROR_PATH_NOT_FOUND, ERROR_SUCCESS}) {
        EXPECT_EQ(OpenFailureOf(error), OpenFailure::Other) << error;
    }
}

struct ErrorCase {
    DWORD windowsError;
    int errnoValue;
};

TEST(ErrnoOf, SaysWhatHidrawWouldHaveSaid)
{
    for (const ErrorCase& c :
         {ErrorCase{ERROR_SEM_TIMEOUT, ETIMEDOUT}, ErrorCase{WAIT_TIMEOUT, ETIMEDOUT},
          ErrorCase{ERROR_OPERATION_ABORTED, ETIMEDOUT}, ErrorCase{ERROR_DEVICE_NOT_CONNECTED, ENODEV},
          ErrorCase{ERROR_FILE_NOT_FOUND, ENODEV}, ErrorCase{ERROR_INVALID_HANDLE, ENODEV},
          ErrorCase{ERROR_ACCESS_DENIED, EACCES}, ErrorCase{ERROR_INVALID_PARAMETER, EINVAL},
          ErrorCase{ERROR_INVALID_FUNCTION, EPIPE}, ErrorCase{ERROR_NOT_SUPPORTED, EPIPE},
          ErrorCase{ERROR_GEN_FAILURE, EIO}, ErrorCase{ERROR_SUCCESS, EIO}, ErrorCase{0xFFFFFFFF, EIO}}) {
        EXPECT_EQ(ErrnoOf(c.windowsError), c.errnoValue) << c.windowsError;
    }
}

TEST(LengthsOfCaps, KeepsEachKindInItsPlace)
{
    EXPECT_EQ(LengthsOfCaps(9, 4097, 65), (ReportLengths{9, 4097, 65}));
    EXPECT_EQ(LengthsOfCaps(0, 0, 0), (ReportLengths{}));
}

}  // namespace
}  // namespace halvern::device
