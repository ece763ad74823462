#include "cli/json_text.h"

#include "cli/printable_text.h"
#include "platform/hex.h"
#include "platform/local_time.h"
#include "platform/utf8.h"

#include <array>
#include <cstdio>

namespace halvern::cli {

std::string JsonString(std::string_view text)
{
    std::string quoted = "\"";
    for (const char c : text) {
        if (c == '"' || c == '\\') {
            quoted += '\\';
            quoted += c;
        } else if (platform::IsAsciiControl(c)) {
            quoted += "\\u00" + platform::FormatHex(static_cast<unsigned char>(c), 2);
        } else {
            quoted += c;
        }
    }
    return quoted + "\"";
}

std::string JsonMilliseconds(std::chrono::microseconds duration)
{
    std::array<char, 32> text{};
    std::snprintf(text.data(), text.size(), "%.3f", static_cast<double>(duration.count()) / 1000.0);
    return text.data();
}

void JsonObject::Add(std::string_view key, std::string_view text)
{
    AddRaw(key, JsonString(text));
}

void JsonObject::Add(std::string_view key, const std::optional<WallTime>& at)
{
    if (at) {
        Add(key, platform::IsoTimeWithOffset(*at, false));
    }
}

void JsonObject::AddKnown(std::string_view key, std::string_view text)
{
    if (!text.empty()) {
        Add(key, text);
    }
}

void JsonObject::AddRaw(std::string_view key, std::string_view json)
{
    m_members += (m_members.empty() ? "" : ",") + JsonString(key) + ":" + std::string(json);
}

std::string JsonObject::Text() const
{
    return "{" + m_members + "}";
}

void AddIdentity(JsonObject& json, const DeviceState& device)
{
    json.Add("node", ToPrintableDevicePath(device.node));
    json.Add("vid", platform::FormatHex(device.ids.vendorId, 4));
    json.Add("pid", platform::FormatHex(device.ids.productId, 4));
    json.AddKnown("port", ToPrintableArgument(device.port));
    json.AddKnown("serial", ToPrintableArgument(device.serial));
}

}  // namespace halvern::cli
