// JSON as halvern-sync writes it for scripts (--json): strings, objects on
// one line with their members in the order they are added, durations in
// milliseconds, and the members that say which device an object is about.
// Pure.
#pragma once

#include "cli/device_state.h"

#include <chrono>
#include <optional>
#include <string>
#include <string_view>

namespace halvern::cli {

// A JSON string of printable UTF-8: quotes and backslashes escaped, any
// ASCII control character as \u00XX.
std::string JsonString(std::string_view text);

// A duration as a JSON number of milliseconds, to the microsecond: "-1.250".
std::string JsonMilliseconds(std::chrono::microseconds duration);

// One JSON object on one line, its members in the order they are added.
class JsonObject {
public:
    void Add(std::string_view key, std::string_view text);
    // A time with its UTC offset; nothing is added without one.
    void Add(std::string_view key, const std::optional<WallTime>& at);
    // For an object whose keys are always there: null for an empty text or
    // no time.
    void AddOrNull(std::string_view key, std::string_view text);
    void AddOrNull(std::string_view key, const std::optional<WallTime>& at);
    // A value that is JSON already: a number, true, false, null, an object
    // or an array.
    void AddRaw(std::string_view key, std::string_view json);
    std::string Text() const;

private:
    std::string m_members;
};

// What an object does with a member whose value is not known: a line of a
// synchronisation leaves it out; --status and --list objects have one fixed
// shape, every key always there, null for what is not known.
enum class JsonShape { LeavesOutUnknown, Fixed };

// The members that say which device: its node, ids ("vid", "pid": USB
// vendor and product), and the port it is plugged into and its serial
// number when known.
void AddIdentity(JsonObject& json, const DeviceState& device, JsonShape shape);

}  // namespace halvern::cli
