// What a WM_DEVICECHANGE message's broadcast record says, read with bounds
// checks into the record the window logic takes (platform::DeviceBroadcast).
#pragma once

#include "platform/device_notifications.h"

#include <cstddef>
#include <cstdint>
#include <optional>

namespace halvern::app {

// The longest interface path read from a record, in characters: the
// system's longest path.
inline constexpr std::size_t kMaxInterfacePathChars = 32767;

// The record at `pRecord`, of the event `nEventType`. Only arrivals and
// removals have their record read; nothing for any other event, for a null
// address, and for a record whose size field is too small for its header
// (or, for a device interface, for its fixed part). A device interface's
// name ends at its terminating zero or at the record's end, whichever comes
// first.
std::optional<platform::DeviceBroadcast> ReadDeviceBroadcast(std::uint32_t nEventType, const void* pRecord);

}  // namespace halvern::app
