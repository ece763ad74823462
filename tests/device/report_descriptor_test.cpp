/*
 * Checks how the bits declared by a HID report descriptor add up to the longest input, output and
 * feature report in bytes. Descriptors are written as lists of items, built by small encoders and
 * flattened to bytes just before parsing, so the item boundaries stay known to the tests. One
 * table holds descriptors with exact expected lengths, another holds malformed ones that must give
 * nothing, and both run through the same comparison. The countable table is then used again with
 * its descriptors cut short at each byte.
 */
#include "device/report_descriptor.h"

#include <gtest/gtest.h>

#include <cstddef>
#include <cstdint>
#include <optional>
#include <ostream>
#include <span>
#include <string>
#include <vector>

namespace halvern::device {
namespace {

using Bytes = std::vector<std::uint8_t>;
using Items = std::vector<Bytes>;  // one entry per descriptor item

// Short item with the value in the fewest of 0, 1, 2 or 4 little-endian bytes.
Bytes Short(std::uint8_t tagAndType, std::uint32_t value)
{
    // The format has no three-byte size, so a value above 0xFFFF takes four bytes.
    const std::size_t size = value == 0 ? 0 : value <= 0xFF ? 1 : value <= 0xFFFF ? 2 : 4;
    // The two size bits hold 0, 1 or 2 as they are, while code 3 stands for four bytes.
    const std::uint8_t sizeCode = size == 4 ? 3 : static_cast<std::uint8_t>(size);
    // The low two bits of tagAndType must be clear, as the size code is put there.
    // ReportCount(4096) becomes 0x94 | 2 = 0x96, followed by 0x00 and 0x10.
    Bytes item{static_cast<std::uint8_t>(tagAndType | sizeCode)};
    for (std::size_t i = 0; i < size; ++i) item.push_back(static_cast<std::uint8_t>(value >> (8 * i)));
    return item;
}

Bytes ReportSize(std::uint32_t bits)
{
    return Short(0x74, bits);
}
Bytes ReportCount(std::uint32_t count)
{
    return Short(0x94, count);
}
// ReportId(0) would come out as the bare prefix 0x84, so the malformed table spells out both forms
// of a zero id, with and without a data byte.
Bytes ReportId(std::uint32_t id)
{
    return Short(0x84, id);
}
// A vendor page such as 0xFF00 takes two data bytes: 0x06, 0x00, 0xFF.
Bytes UsagePage(std::uint32_t page)
{
    return Short(0x04, page);
}
Bytes Usage(std::uint32_t usage)
{
    return Short(0x08, usage);
}
// Push, pop and end collection carry no data and are one byte long. The low bits 01 in the prefix
// of the other four announce their single data byte.
const Bytes kPush{0xA4};
const Bytes kPop{0xB4};
const Bytes kInput{0x81, 0x02};
const Bytes kOutput{0x91, 0x02};
const Bytes kFeature{0xB1, 0x02};
const Bytes kCollection{0xA1, 0x01};
const Bytes kEndCollection{0xC0};

// Joins the items in order. The boundaries are lost here, so CutDescriptorTest works them out
// again from the list.
Bytes Flatten(const Items& items)
{
    Bytes bytes;
    for (const Bytes& item : items) bytes.insert(bytes.end(), item.begin(), item.end());
    return bytes;
}

// A vendor collection around the given items.
Items InVendorCollection(const Items& inner)
{
    // Opens and closes the collection properly, so a malformed row that uses this wrapper fails
    // because of its inner items. It adds seven bytes in front and one behind.
    Items items{UsagePage(0xFF00), Usage(0x01), kCollection};
    items.insert(items.end(), inner.begin(), inner.end());
    items.push_back(kEndCollection);
    return items;
}

// With single-item blocks this gives the push runs on both sides of the depth limit: 32 is
// accepted, 33 is malformed.
Items Repeat(const Items& block, std::size_t times)
{
    Items items;
    for (std::size_t i = 0; i < times; ++i) items.insert(items.end(), block.begin(), block.end());
    return items;
}

// A length is the report's bits rounded up to bytes, plus one byte for the report id whether or
// not an id is declared; 0 means that no bits of that kind were declared. The 16-bit type sets the
// ceiling of 65535.
ReportLengths Lengths(std::uint16_t input, std::uint16_t output, std::uint16_t feature)
{
    return ReportLengths{input, output, feature};
}

// The boot keyboard layout: 8 input bytes, 5 LED bits padded to one output byte.
const Items kBootKeyboard{UsagePage(0x01),
                          Usage(0x06),
                          kCollection,
                          UsagePage(0x07),
                          Short(0x18, 0xE0),
                          Short(0x28, 0xE7),
                          Short(0x14, 0),
                          Short(0x24, 1),
                          ReportSize(1),
                          ReportCount(8),
                          kInput,
                          ReportCount(1),
                          ReportSize(8),
                          Bytes{0x81, 0x01},
                          ReportCount(5),
                          ReportSize(1),
                          UsagePage(0x08),
                          Short(0x18, 1),
                          Short(0x28, 5),
                          kOutput,
                          ReportCount(1),
                          ReportSize(3),
                          Bytes{0x91, 0x01},
                          ReportCount(6),
                          ReportSize(8),
                          Short(0x14, 0),
                          Short(0x24, 101),
                          UsagePage(0x07),
                          Short(0x18, 0),
                          Short(0x28, 101),
                          Bytes{0x81, 0x00},
                          kEndCollection};

// The items stay a list rather than bytes because the cut test needs their boundaries. An expected
// value of nullopt marks the descriptor as malformed.
struct Case {
    std::string name;
    Items items;
    std::optional<ReportLengths> expected;
};

// gtest prints a parameter through this operator, so a failure shows the row's name.
std::ostream& operator<<(std::ostream& out, const Case& c)
{
    return out << c.name;
}

// Bits add up per kind and report id, then round up, and the longest report of a kind counts. The
// keyboard's input is 8x1 + 1x8 + 6x8 = 64 bits, 8 bytes plus the id byte, so 9; its LEDs are 5 +
// 3 bits, so 2. In PopRestoresSizeCountAndId, id 2 holds 10x16 = 160 bits, giving 21, and the pop
// brings back id 1 with 4 bytes, which gives the feature length 5. 65534 data bytes reach the
// ceiling of 65535.
const std::vector<Case> kCountableCases{
    {"Empty", {}, Lengths(0, 0, 0)},
    {"NoMainDataItems", InVendorCollection({ReportSize(8), ReportCount(4)}), Lengths(0, 0, 0)},
    {"VendorFeature64BytesNoId", InVendorCollection({ReportSize(8), ReportCount(64), kFeature}), Lengths(0, 0, 65)},
    {"Output4096Bytes", InVendorCollection({ReportSize(8), ReportCount(4096), kOutput}), Lengths(0, 4097, 0)},
    {"BootKeyboard", kBootKeyboard, Lengths(9, 2, 0)},
    {"KindsCountedApart",
     InVendorCollection({ReportSize(8), ReportCount(3), kInput, ReportCount(7), kOutput, ReportCount(11), kFeature}),
     Lengths(4, 8, 12)},
    {"LongestOfSeveralIds",
     InVendorCollection({ReportSize(8), ReportId(1), ReportCount(8), kInput, ReportId(2), ReportCount(20), kInput,
                         ReportId(3), ReportCount(4), kInput, ReportId(1), ReportCount(64), kFeature}),
     Lengths(21, 0, 65)},
    {"ItemsOfOneIdAddUp",
     InVendorCollection({ReportId(5), ReportSize(8), ReportCount(10), kInput, ReportId(6), ReportCount(15), kInput,
                         ReportId(5), ReportCount(10), kInput}),
     Lengths(21, 0, 0)},
    {"HighestIdAllowed", InVendorCollection({ReportId(255), ReportSize(8), ReportCount(2), kInput}),
     Lengths(3, 0, 0)},
    {"ThreeBitsRoundToOneByte", InVendorCollection({ReportSize(1), ReportCount(3), kInput}), Lengths(2, 0, 0)},
    {"NineBitsRoundToTwoBytes", InVendorCollection({ReportSize(3), ReportCount(3), kOutput}), Lengths(0, 3, 0)},
    {"BitsOfItemsAddBeforeRounding",
     InVendorCollection({ReportSize(3), ReportCount(1), kInput, ReportSize(5), kInput}), Lengths(2, 0, 0)},
    {"ZeroBitItemsDeclareNothing",
     InVendorCollection({ReportSize(8), ReportCount(0), kInput, kFeature, ReportSize(0), ReportCount(9), kOutput}),
     Lengths(0, 0, 0)},
    {"NoGlobalsMeansZeroBits", InVendorCollection({kInput}), Lengths(0, 0, 0)},
    {"PopRestoresSizeCountAndId",
     InVendorCollection({ReportId(1), ReportSize(8), ReportCount(4), kPush, ReportId(2), ReportSize(16),
                         ReportCount(10), kInput, kPop, kInput, kFeature}),
     Lengths(21, 0, 5)},
    {"NestedPushPop",
     InVendorCollection(
         {ReportSize(8), ReportCount(1), kPush, ReportCount(2), kPush, ReportCount(3), kPop, kPop, kInput}),
     Lengths(2, 0, 0)},
    {"PushDepth32", Repeat({kPush}, 32), Lengths(0, 0, 0)},
    {"FourByteValues", InVendorCollection({Bytes{0x77, 0x08, 0, 0, 0}, Bytes{0x97, 0x00, 0x01, 0, 0}, kFeature}),
     Lengths(0, 0, 257)},
    // The data of the long items would count as main items if read as short items.
    {"LongItemSkipped",
     InVendorCollection({ReportSize(8), ReportCount(2), Bytes{0xFE, 0x04, 0x10, 0xB1, 0x02, 0x81, 0x02},
                         Bytes{0xFE, 0x00, 0x11}, Bytes{0xFE, 0x01, 0x12, 0x91}, kInput}),
     Lengths(3, 0, 0)},
    {"ReservedItemSkipped", InVendorCollection({Bytes{0x0D, 0x81}, ReportSize(8), ReportCount(2), kInput}),
     Lengths(3, 0, 0)},
    {"LargestCountableReport", InVendorCollection({ReportSize(8), ReportCount(65534), kInput}), Lengths(65535, 0, 0)},
    {"LargeReportsOfDifferentIdsDoNotAdd",
     InVendorCollection({ReportSize(8), ReportCount(40000), ReportId(1), kInput, ReportId(2), kInput}),
     Lengths(40001, 0, 0)},
};

// A malformed descriptor gives no lengths at all, not those counted so far. One bit beyond 65534
// full bytes rounds up to 65535, and the id byte makes 65536, which no longer fits 16 bits. The
// rows with 0xFFFFFFFF guard the multiplication: in 32-bit arithmetic the product would wrap to 1
// and pass for a one-bit report. In TruncatedShortItem, prefix 0x96 promises two data bytes but
// one follows; in TruncatedLongItemData, three are promised and two follow.
const std::vector<Case> kMalformedCases{
    {"TruncatedShortItem", {ReportSize(8), Bytes{0x96, 0x00}}, std::nullopt},
    {"TruncatedLongItemHeader", {Bytes{0xFE, 0x02}}, std::nullopt},
    {"TruncatedLongItemData", {Bytes{0xFE, 0x03, 0x10, 0x01, 0x02}}, std::nullopt},
    {"ReportIdZero", InVendorCollection({Bytes{0x85, 0x00}}), std::nullopt},
    {"ReportIdZeroWithoutData", InVendorCollection({Bytes{0x84}}), std::nullopt},
    {"ReportId256", InVendorCollection({ReportId(256)}), std::nullopt},
    {"PopOnEmptyStack", InVendorCollection({kPop}), std::nullopt},
    {"PopMorePushed", InVendorCollection({kPush, kPop, kPop}), std::nullopt},
    {"PushDepth33", Repeat({kPush}, 33), std::nullopt},
    {"EndCollectionWithoutCollection", {kEndCollection}, std::nullopt},
    {"EndCollectionBeforeCollection", {kEndCollection, kCollection}, std::nullopt},
    {"CollectionLeftOpen", {kCollection, ReportSize(8), ReportCount(1), kInput}, std::nullopt},
    {"ReportOneByteTooLong", InVendorCollection({ReportSize(8), ReportCount(65535), kInput}), std::nullopt},
    {"ReportOneBitTooLong",
     InVendorCollection({ReportSize(8), ReportCount(65534), kInput, ReportSize(1), ReportCount(1), kInput}),
     std::nullopt},
    {"ItemsOfOneIdOverflow", InVendorCollection({ReportSize(8), ReportCount(40000), kOutput, kOutput}), std::nullopt},
    {"LargestSizeTimesCount", InVendorCollection({ReportSize(0xFFFFFFFF), ReportCount(0xFFFFFFFF), kFeature}),
     std::nullopt},
    {"LargestSizeTimesCountOnFullReport",
     InVendorCollection(
         {ReportSize(8), ReportCount(65534), kInput, ReportSize(0xFFFFFFFF), ReportCount(0xFFFFFFFF), kInput}),
     std::nullopt},
};

class ParseReportLengthsTest : public testing::TestWithParam<Case> {};

TEST_P(ParseReportLengthsTest, GivesExpectedLengths)
{
    const Bytes bytes = Flatten(GetParam().items);
    // Comparing the optionals checks presence and value at once, so one test serves both tables.
    EXPECT_EQ(ParseReportLengths(bytes), GetParam().expected);
}

// A cut inside an item is truncated, so malformed. A cut between items gives
// a shorter descriptor, which may be malformed (an open collection) or count
// no report longer than the whole descriptor does.
class CutDescriptorTest : public testing::TestWithParam<Case> {};

TEST_P(CutDescriptorTest, EveryCutIsMalformedOrCountsNoMore)
{
    const std::optional<ReportLengths> whole = GetParam().expected;
    // The lengths of the uncut descriptor are the upper bound below, so a row without them cannot
    // be used here.
    ASSERT_TRUE(whole);
    const Bytes bytes = Flatten(GetParam().items);
    // One entry more than there are bytes, since the offset after the last item equals
    // bytes.size() and is marked too. For the empty row it is the sole entry.
    std::vector<bool> isItemStart(bytes.size() + 1, false);
    std::size_t offset = 0;
    for (const Bytes& item : GetParam().items) {
        isItemStart[offset] = true;
        offset += item.size();
    }
    isItemStart[offset] = true;

    // Stops before the full length, which ParseReportLengthsTest covers; the empty row therefore
    // makes no cut.
    for (std::size_t cut = 0; cut < bytes.size(); ++cut) {
        SCOPED_TRACE("cut at " + std::to_string(cut));
        // The span ends at the cut, so the parser is told of no bytes beyond it.
        const std::optional<ReportLengths> part = ParseReportLengths(std::span(bytes.data(), cut));
        if (!isItemStart[cut]) {
            EXPECT_EQ(part, std::nullopt);
        } else if (part) {
            // A cut at an item start that gives nothing passes unchecked, for example when just
            // kEndCollection is cut off and the collection stays open. Where lengths are given,
            // fewer items can declare no more bits than the whole.
            EXPECT_LE(part->nInputReportLength, whole->nInputReportLength);
            EXPECT_LE(part->nOutputReportLength, whole->nOutputReportLength);
            EXPECT_LE(part->nFeatureReportLength, whole->nFeatureReportLength);
        }
    }
}

// gtest builds test names from this, so row names must be unique within a table and made of
// letters and digits.
std::string CaseName(const testing::TestParamInfo<Case>& info)
{
    return info.param.name;
}

INSTANTIATE_TEST_SUITE_P(Countable, ParseReportLengthsTest, testing::ValuesIn(kCountableCases), CaseName);
INSTANTIATE_TEST_SUITE_P(Malformed, ParseReportLengthsTest, testing::ValuesIn(kMalformedCases), CaseName);
// kMalformedCases has no such line, as its rows expect no lengths and would stop at the assertion
// on whole.
INSTANTIATE_TEST_SUITE_P(Countable, CutDescriptorTest, testing::ValuesIn(kCountableCases), CaseName);

}  // namespace
}  // namespace halvern::device
