// Walks the items of a HID report descriptor and sums the bits of every
// Input, Output and Feature report per report id.
//
// Choices made where descriptors in the wild differ:
// - An empty descriptor, or one without main items, is valid: all lengths 0.
// - A kind counts as declared once one of its reports carries at least one
//   bit; main items of zero bits declare nothing.
// - Collections must balance (an End Collection without an open collection,
//   or a collection still open at the end, is malformed), as the Linux HID
//   core also rejects such descriptors.
// - Reserved item types and unknown tags are skipped, their data included.
// - Report ids are 1..255; a Report ID item of 0 or above 255 is malformed.
#include "device/report_descriptor.h"

#include <array>
#include <cstddef>
#include <cstdint>

namespace halvern::device {
namespace {

enum class ItemType : std::uint8_t { Main = 0, Global = 1, Local = 2, Reserved = 3 };

namespace main_tag {
constexpr std::uint8_t kInput = 0x8;
constexpr std::uint8_t kOutput = 0x9;
constexpr std::uint8_t kCollection = 0xA;
constexpr std::uint8_t kFeature = 0xB;
constexpr std::uint8_t kEndCollection = 0xC;
}  // namespace main_tag

namespace global_tag {
constexpr std::uint8_t kReportSize = 0x7;
constexpr std::uint8_t kReportId = 0x8;
constexpr std::uint8_t kReportCount = 0x9;
constexpr std::uint8_t kPush = 0xA;
constexpr std::uint8_t kPop = 0xB;
}  // namespace global_tag

constexpr std::uint8_t kLongItemPrefix = 0xFE;
constexpr std::size_t kMaxPushDepth = 32;
constexpr std::size_t kReportIdSlots = 256;                // id 0 stands for "no report id declared"
constexpr std::uint64_t kMaxReportBytes = UINT16_MAX - 1;  // room for the report id byte
constexpr std::uint64_t kMaxReportBits = kMaxReportBytes * 8;

struct Item {
    ItemType type = ItemType::Main;
    std::uint8_t tag = 0;
    std::uint32_t value = 0;  // short items only; little-endian, unsigned
};

// Reads one item at `offset` and advances past it, or gives nothing when the
// item runs past the end of the descriptor.
class ItemReader {
public:
    explicit ItemReader(std::span<const std::uint8_t> bytes) : m_bytes(bytes) {}

    bool AtEnd() const { return m_offset >= m_bytes.size(); }

    std::optional<Item> Next()
    {
        const std::uint8_t prefix = m_bytes[m_offset];
        return prefix == kLongItemPrefix ? NextLong() : NextShort(prefix);
    }

private:
    std::size_t Remaining() const { return m_bytes.size() - m_offset; }

    std::optional<Item> NextLong()
    {
        // Prefix, bDataSize, bLongItemTag, then the data.
        if (Remaining() < 3) return std::nullopt;
        const std::size_t dataSize = m_bytes[m_offset + 1];
        if (Remaining() - 3 < dataSize) return std::nullopt;
        m_offset += 3 + dataSize;
        Item item;
        item.type = ItemType::Reserved;  // long items carry nothing we count
        return item;
    }

    std::optional<Item> NextShort(std::uint8_t prefix)
    {
        static constexpr std::array<std::size_t, 4> kDataSizes{0, 1, 2, 4};
        const std::size_t dataSize = kDataSizes[prefix & 0x3u];
        if (Remaining() - 1 < dataSize) return std::nullopt;
        Item item;
        item.type = static_cast<ItemType>((prefix >> 2) & 0x3u);
        item.tag = static_cast<std::uint8_t>(prefix >> 4);
        for (std::size_t i = 0; i < dataSize; ++i) {
            item.value |= static_cast<std::uint32_t>(m_bytes[m_offset + 1 + i]) << (8 * i);
        }
        m_offset += 1 + dataSize;
        return item;
    }

    std::span<const std::uint8_t> m_bytes;
    std::size_t m_offset = 0;
};

struct GlobalState {
    std::uint32_t reportSize = 0;
    std::uint32_t reportCount = 0;
    std::uint32_t reportId = 0;
};

enum ReportKind : std::size_t { kInputKind = 0, kOutputKind = 1, kFeatureKind = 2, kKindCount = 3 };

class LengthCounter {
public:
    // False when the item makes the descriptor malformed or a report too long.
    bool Apply(const Item& item)
    {
        switch (item.type) {
        case ItemType::Main: return ApplyMain(item);
        case ItemType::Global: return ApplyGlobal(item);
        case ItemType::Local:
        case ItemType::Reserved: return true;
        }
        return true;
    }

    bool Finished() const { return m_collectionDepth == 0; }

    ReportLengths Lengths() const
    {
        ReportLengths lengths;
        lengths.nInputReportLength = LengthOf(kInputKind);
        lengths.nOutputReportLength = LengthOf(kOutputKind);
        lengths.nFeatureReportLength = LengthOf(kFeatureKind);
        return lengths;
    }

private:
    bool ApplyMain(const Item& item)
    {
        switch (item.tag) {
        case main_tag::kInput: return AddBits(kInputKind);
        case main_tag::kOutput: return AddBits(kOutputKind);
        case main_tag::kFeature: return AddBits(kFeatureKind);
        case main_tag::kCollection: ++m_collectionDepth; return true;
        case main_tag::kEndCollection:
            if (m_collectionDepth == 0) return false;
            --m_collectionDepth;
            return true;
        default: return true;
        }
    }

    bool ApplyGlobal(const Item& item)
    {
        switch (item.tag) {
        case global_tag::kReportSize: m_globals.reportSize = item.value; return true;
        case global_tag::kReportCount: m_globals.reportCount = item.value; return true;
        case global_tag::kReportId:
            if (item.value == 0 || item.value >= kReportIdSlots) return false;
            m_globals.reportId = item.value;
            return true;
        case global_tag::kPush:
            if (m_pushDepth == kMaxPushDepth) return false;
            m_pushed[m_pushDepth++] = m_globals;
            return true;
        case global_tag::kPop:
            if (m_pushDepth == 0) return false;
            m_globals = m_pushed[--m_pushDepth];
            return true;
        default: return true;
        }
    }

    // Both factors are below 2^32, so the product fits 64 bits, and the
    // running total stays below kMaxReportBits, so the sum cannot wrap.
    bool AddBits(ReportKind kind)
    {
        const std::uint64_t bits = static_cast<std::uint64_t>(m_globals.reportSize) * m_globals.reportCount;
        std::uint64_t& total = m_bits[kind][m_globals.reportId];
        if (bits > kMaxReportBits - total) return false;
        total += bits;
        return true;
    }

    std::uint16_t LengthOf(ReportKind kind) const
    {
        std::uint64_t longestBits = 0;
        for (const std::uint64_t bits : m_bits[kind]) {
            if (bits > longestBits) longestBits = bits;
        }
        if (longestBits == 0) return 0;
        const std::uint64_t bytes = (longestBits + 7) / 8;
        return static_cast<std::uint16_t>(bytes + 1);  // bytes <= kMaxReportBytes
    }

    GlobalState m_globals;
    std::array<GlobalState, kMaxPushDepth> m_pushed{};
    std::size_t m_pushDepth = 0;
    std::size_t m_collectionDepth = 0;
    std::array<std::array<std::uint64_t, kReportIdSlots>, kKindCount> m_bits{};
};

}  // namespace

std::optional<ReportLengths> ParseReportLengths(std::span<const std::uint8_t> descriptor)
{
    ItemReader reader(descriptor);
    LengthCounter counter;
    while (!reader.AtEnd()) {
        const std::optional<Item> item = reader.Next();
        if (!item || !counter.Apply(*item)) return std::nullopt;
    }
    if (!counter.Finished()) return std::nullopt;
    return counter.Lengths();
}

}  // namespace halvern::device
