#include "protocol/commands.h"

#include "platform/hex.h"

namespace halvern::protocol {

device::CommandPayload BuildCommand1()
{
    device::CommandPayload payload{};
    payload[0] = 0x04;
    payload[1] = 0x18;
    return payload;
}

device::CommandPayload BuildCommand2()
{
    device::CommandPayload payload{};
    payload[0] = 0x04;
    payload[1] = 0x28;
    payload[8] = 0x01;
    return payload;
}

device::CommandPayload BuildTimeCommand(const platform::LocalTime& now)
{
    // Plain binary values; the year as the low byte of its remainder by 2000.
    device::CommandPayload payload{};
    payload[2] = 0x5A;
    payload[3] = static_cast<std::uint8_t>(static_cast<unsigned>(now.wYear) % 2000U);
    payload[4] = static_cast<std::uint8_t>(now.wMonth);
    payload[5] = static_cast<std::uint8_t>(now.wDay);
    payload[6] = static_cast<std::uint8_t>(now.wHour);
    payload[7] = static_cast<std::uint8_t>(now.wMinute);
    payload[8] = static_cast<std::uint8_t>(now.wSecond);
    payload[10] = static_cast<std::uint8_t>(now.wDayOfWeek);
    payload[62] = 0xAA;
    payload[63] = 0x55;
    return payload;
}

bool IsDeviceYear(std::uint16_t year)
{
    return year >= kFirstDeviceYear && year <= kLastDeviceYear;
}

device::CommandPayload BuildCommand4()
{
    device::CommandPayload payload{};
    payload[0] = 0x04;
    payload[1] = 0x02;
    return payload;
}

std::wstring FormatModelVersion(std::uint32_t nReleaseNumber)
{
    const std::string text = platform::FormatHex(nReleaseNumber);
    return std::wstring(text.begin(), text.end());
}

}  // namespace halvern::protocol
