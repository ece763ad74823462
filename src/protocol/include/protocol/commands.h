// The four 64-byte command payloads that set the device's clock, in the
// order they are sent. Pure functions: no I/O.
#pragma once

#include "platform/local_time.h"
#include "device/wire_format.h"

#include <cstdint>
#include <string>

namespace halvern::protocol {

device::CommandPayload BuildCommand1();
device::CommandPayload BuildCommand2();
// The years the device's clock holds: the time payload carries the year as
// one byte counted from 2000.
inline constexpr std::uint16_t kFirstDeviceYear = 2000;
inline constexpr std::uint16_t kLastDeviceYear = 2255;
// Whether the device can hold this local time. Any other year would be sent
// cut to a byte, and the device would show a wrong one.
bool IsDeviceYear(std::uint16_t year);

// The time payload: local date and time, whole seconds, day of week.
device::CommandPayload BuildTimeCommand(const platform::LocalTime& now);
device::CommandPayload BuildCommand4();

// The model version as shown: upper-case hexadecimal, no leading zeros.
std::wstring FormatModelVersion(std::uint32_t nReleaseNumber);

}  // namespace halvern::protocol
