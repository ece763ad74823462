// How a command travels to the device and how its answer comes back: a 64-byte
// payload inside a 65-byte feature report whose byte 0 is the report id, the
// status byte of the reply. Sizes and constants only: the payload builders
// above the device link fill the payloads.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>

namespace halvern::device {

inline constexpr std::size_t kPayloadSize = 64;
using CommandPayload = std::array<std::uint8_t, kPayloadSize>;

// One report-id byte, then the payload.
inline constexpr std::size_t kFeatureReportSize = kPayloadSize + 1;
using FeatureReport = std::array<std::uint8_t, kFeatureReportSize>;
inline constexpr std::uint8_t kCommandReportId = 0;

// Report lengths as the HID layer counts them (longest report + the id byte):
// the command interface and the bulk interface of the device.
inline constexpr std::uint16_t kCommandFeatureReportLength = kFeatureReportSize;
inline constexpr std::uint16_t kBulkOutputReportLength = 4097;

// Status byte of a reply: report byte 4, which is payload byte 3.
inline constexpr std::size_t kStatusOffset = 4;
inline constexpr std::uint8_t kStatusSuccess = 0x01;
inline constexpr std::uint8_t kStatusResend = 0xFF;

}  // namespace halvern::device
