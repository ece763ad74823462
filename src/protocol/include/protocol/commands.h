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
// The time payload: local date and time, whole seconds, day of week.
device::CommandPayload BuildTimeCommand(const platform::LocalTime& now);
device::CommandPayload BuildCommand4();

// The model version as shown: upper-case hexadecimal, no leading zeros.
std::wstring FormatModelVersion(std::uint32_t nReleaseNumber);

}  // namespace halvern::protocol
