#include "protocol/commands.h"

#include "platform/ascii_case.h"
#include "platform/hex.h"

// Each payload starts as 64 zero bytes and sets only the bytes below; every
// other byte stays 0. Indices are payload bytes: in the feature report each
// one sits one byte further on, behind the report id in report byte 0. All
// values are plain unsigned numbers, not BCD. The fixed bytes are the values
// the device's firmware takes, byte for byte; the comments say where each one
// stands and which of them tells the commands apart.

namespace halvern::protocol {

device::CommandPayload BuildCommand1()
{
    device::CommandPayload payload{};
    payload[0] = 0x04;  // lead byte, the same in commands 1, 2 and 4
    payload[1] = 0x18;  // the byte that tells command 1 from commands 2 and 4
    return payload;
}

device::CommandPayload BuildCommand2()
{
    device::CommandPayload payload{};
    payload[0] = 0x04;  // lead byte, as in commands 1 and 4
    payload[1] = 0x28;  // the byte that tells command 2 from commands 1 and 4
    payload[8] = 0x01;  // command 2's one further byte; bytes 2 to 7 stay 0
    return payload;
}

device::CommandPayload BuildTimeCommand(const platform::LocalTime& now)
{
    device::CommandPayload payload{};
    // Bytes 0 and 1 stay 0: unlike the other three, this payload has no 0x04 lead byte.
    payload[2] = 0x5A;  // fixed opening byte of the time payload, before its fields
    // Years since 2000: the low byte of (year mod 2000), so 2025 is
    // 25 (0x19) and 2256 wraps to 0.
    payload[3] = static_cast<std::uint8_t>(static_cast<unsigned>(now.wYear) % 2000U);
    payload[4] = static_cast<std::uint8_t>(now.wMonth);   // month, 1-12
    payload[5] = static_cast<std::uint8_t>(now.wDay);     // day of the month, 1-31
    payload[6] = static_cast<std::uint8_t>(now.wHour);    // hour, 0-23
    payload[7] = static_cast<std::uint8_t>(now.wMinute);  // minute, 0-59
    payload[8] = static_cast<std::uint8_t>(now.wSecond);  // second, 0-59; milliseconds are not sent
    // Byte 9 stays 0, between the second and the day of the week.
    payload[10] = static_cast<std::uint8_t>(now.wDayOfWeek);  // day of the week, 0-6, 0 = Sunday
    // Bytes 11 to 61 stay 0; the last two bytes close the payload.
    payload[62] = 0xAA;  // first closing byte
    payload[63] = 0x55;  // second closing byte
    return payload;
}

bool IsDeviceYear(std::uint16_t year)
{
    return year >= kFirstDeviceYear && year <= kLastDeviceYear;
}

device::CommandPayload BuildCommand4()
{
    device::CommandPayload payload{};
    payload[0] = 0x04;  // lead byte, as in commands 1 and 2
    payload[1] = 0x02;  // the byte that tells command 4 from commands 1 and 2
    return payload;
}

std::wstring FormatModelVersion(std::uint32_t nReleaseNumber)
{
    return platform::WidenAscii(platform::FormatHex(nReleaseNumber));
}

}  // namespace halvern::protocol
