// Reading WM_DEVICECHANGE's records: what is read, and what is refused.
#include "app/device_broadcast.h"

#include <windows.h>

#include <dbt.h>
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

namespace halvern::app {
namespace {

constexpr std::size_t kNameOffset = offsetof(DEV_BROADCAST_DEVICEINTERFACE_W, dbcc_name);

// A device-interface record holding `name` (with its zero unless
// `terminated` is false), whose size field says `declaredSize` (0: its size).
std::vector<unsigned char> Record(const std::wstring& name, bool terminated = true, DWORD declaredSize = 0)
{
    const std::size_t chars = name.size() + (terminated ? 1 : 0);
    std::vector<unsigned char> bytes(kNameOffset + chars * sizeof(wchar_t) + 64, 0xAB);
    DEV_BROADCAST_HDR header{};
    header.dbch_size = declaredSize != 0 ? declaredSize : static_cast<DWORD>(kNameOffset + chars * sizeof(wchar_t));
    header.dbch_devicetype = DBT_DEVTYP_DEVICEINTERFACE;
    std::memcpy(bytes.data(), &header, sizeof header);
    std::vector<wchar_t> text(name.begin(), name.end());
    if (terminated) {
        text.push_back(L'\0');
    }
    std::memcpy(bytes.data() + kNameOffset, text.data(), text.size() * sizeof(wchar_t));
    return bytes;
}

TEST(ReadDeviceBroadcast, AnInterfaceRecordGivesItsPathUpToItsZero)
{
    const auto bytes = Record(L"\\\\?\\hid#vid_0c45&pid_800b&mi_03#x");
    const auto read = ReadDeviceBroadcast(DBT_DEVICEARRIVAL, bytes.data());
    ASSERT_TRUE(read);
    EXPECT_EQ(read->dbch_devicetype, platform::kDbtDevTypDeviceInterface);
    EXPECT_EQ(read->dbcc_name, L"\\\\?\\hid#vid_0c45&pid_800b&mi_03#x");
    EXPECT_TRUE(ReadDeviceBroadcast(DBT_DEVICEREMOVECOMPLETE, bytes.data()));
}

TEST(ReadDeviceBroadcast, ANameWithoutItsZeroEndsWithTheRecord)
{
    const auto bytes = Record(L"abcdef", false);
    const auto read = ReadDeviceBroadcast(DBT_DEVICEARRIVAL, bytes.data());
    ASSERT_TRUE(read);
    EXPECT_EQ(read->dbcc_name, L"abcdef");
}

TEST(ReadDeviceBroadcast, OtherKindsGiveTheirKindAndNoName)
{
    DEV_BROADCAST_HDR volume{sizeof(DEV_BROADCAST_VOLUME), DBT_DEVTYP_VOLUME, 0};
    std::vector<unsigned char> bytes(sizeof(DEV_BROADCAST_VOLUME));
    std::memcpy(bytes.data(), &volume, sizeof volume);
    const auto read = ReadDeviceBroadcast(DBT_DEVICEARRIVAL, bytes.data());
    ASSERT_TRUE(read);
    EXPECT_EQ(read->dbch_devicetype, static_cast<std::uint32_t>(DBT_DEVTYP_VOLUME));
    EXPECT_TRUE(read->dbcc_name.empty());
}

TEST(ReadDeviceBroadcast, IsRefusedForOtherEventsNoRecordAndSizesTooSmall)
{
    const auto bytes = Record(L"path");
    const struct {
        const char* what;
        std::uint32_t event;
        const void* record;
    } refused[] = {
        {"query remove", DBT_DEVICEQUERYREMOVE, bytes.data()},
        {"nodes changed", DBT_DEVNODES_CHANGED, bytes.data()},
        {"no record", DBT_DEVICEARRIVAL, nullptr},
    };
    for (const auto& c : refused) {
        EXPECT_FALSE(ReadDeviceBroadcast(c.event, c.record)) << c.what;
    }
    for (const DWORD size : {DWORD{0}, DWORD{4}, DWORD{sizeof(DEV_BROADCAST_HDR) - 1}, DWORD{kNameOffset - 1}}) {
        auto cut = Record(L"path", true, 1);
        DEV_BROADCAST_HDR header{size, DBT_DEVTYP_DEVICEINTERFACE, 0};
        std::memcpy(cut.data(), &header, sizeof header);
        EXPECT_FALSE(ReadDeviceBroadcast(DBT_DEVICEARRIVAL, cut.data())) << size;
    }
}

}  // namespace
}  // namespace halvern::app
