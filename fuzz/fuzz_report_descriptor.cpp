// Feeds arbitrary bytes to the report descriptor parser. Besides crashes and
// sanitizer reports, it stops on results no descriptor can give.
#include "device/report_descriptor.h"

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <span>

namespace {

// A declared kind holds at least one data byte besides the report id byte.
bool IsPossibleLength(std::uint16_t length)
{
    return length != 1;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    using halvern::device::ParseReportLengths;
    const std::span<const std::uint8_t> bytes(data, size);
    const auto lengths = ParseReportLengths(bytes);
    if (lengths &&
        (!IsPossibleLength(lengths->nInputReportLength) || !IsPossibleLength(lengths->nOutputReportLength) ||
         !IsPossibleLength(lengths->nFeatureReportLength))) {
        std::abort();
    }
    if (ParseReportLengths(bytes) != lengths) std::abort();  // same bytes, same answer
    return 0;
}
