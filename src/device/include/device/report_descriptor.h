// Report lengths from a HID report descriptor: the longest report of a kind
// in bytes, plus one byte for the report id (counted also when the interface
// declares no report ids, whose reports then travel behind a 0 byte), or 0
// when the interface has no report of that kind.
//
// Pure code: no I/O, no allocation beyond the parser's own stack of globals.
#pragma once

#include <cstdint>
#include <optional>
#include <span>

namespace halvern::device {

struct ReportLengths {
    std::uint16_t nInputReportLength = 0;
    std::uint16_t nOutputReportLength = 0;
    std::uint16_t nFeatureReportLength = 0;

    friend bool operator==(const ReportLengths&, const ReportLengths&) = default;
};

// Returns the lengths, or nothing when the descriptor is malformed or
// truncated, or declares a report too long to count in 16 bits.
std::optional<ReportLengths> ParseReportLengths(std::span<const std::uint8_t> descriptor);

}  // namespace halvern::device
