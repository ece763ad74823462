#include "app/device_broadcast.h"

#include <windows.h>

#include <dbt.h>

#include <algorithm>
#include <cstring>
#include <cwchar>

namespace halvern::app {

std::optional<platform::DeviceBroadcast> ReadDeviceBroadcast(std::uint32_t nEventType, const void* pRecord)
{
    if ((nEventType != DBT_DEVICEARRIVAL && nEventType != DBT_DEVICEREMOVECOMPLETE) || pRecord == nullptr) {
        return std::nullopt;
    }
    DEV_BROADCAST_HDR header;
    std::memcpy(&header, pRecord, sizeof header);
    if (header.dbch_size < sizeof header) {
        return std::nullopt;
    }
    platform::DeviceBroadcast broadcast;
    broadcast.dbch_devicetype = header.dbch_devicetype;
    if (header.dbch_devicetype != DBT_DEVTYP_DEVICEINTERFACE) {
        return broadcast;
    }
    constexpr std::size_t kNameOffset = offsetof(DEV_BROADCAST_DEVICEINTERFACE_W, dbcc_name);
    if (header.dbch_size < kNameOffset) {
        return std::nullopt;
    }
    const auto* name = reinterpret_cast<const wchar_t*>(static_cast<const unsigned char*>(pRecord) + kNameOffset);
    const std::size_t room =
        std::min<std::size_t>((header.dbch_size - kNameOffset) / sizeof(wchar_t), kMaxInterfacePathChars);
    broadcast.dbcc_name.assign(name, wcsnlen(name, room));
    return broadcast;
}

}  // namespace halvern::app
