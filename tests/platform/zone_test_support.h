// Zone rules with made-up transitions, calendar instants, and a TZ setting
// that is put back afterwards.
#pragma once

#include <chrono>
#include <cstdlib>
#include <ctime>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "platform/time_change_monitor.h"

namespace halvern::platform::zone_test {

inline Instant Utc(int year, unsigned month, unsigned day, int hour = 0, int minute = 0)
{
    using namespace std::chrono;
    return Instant(sys_days(std::chrono::year(year) / std::chrono::month(month) / std::chrono::day(day)) +
                   hours(hour) + minutes(minute));
}

struct Transition {
    Instant at;
    std::chrono::seconds offset;  // in effect from `at` on
};

// The offset is `initial` until the first transition, then that of the last
// transition at or before the instant asked about. Transitions in order.
class TableZoneRules final : public TimeZoneRules {
public:
    TableZoneRules(std::chrono::seconds initial, std::vector<Transition> transitions)
        : m_initial(initial), m_transitions(std::move(transitions))
    {}

    std::chrono::seconds UtcOffsetAt(Instant instant) const override
    {
        std::chrono::seconds offset = m_initial;
        for (const Transition& transition : m_transitions) {
            if (transition.at > instant) break;
            offset = transition.offset;
        }
        return offset;
    }

    ZoneIdentity Reload() override { return {"table", "1"}; }

private:
    std::chrono::seconds m_initial;
    std::vector<Transition> m_transitions;
};

// Sets TZ (and tzset()) for the lifetime of the object; puts back what was
// there before, unset included.
class ScopedTz {
public:
    explicit ScopedTz(const char* value)
    {
        if (const char* previous = std::getenv("TZ")) m_previous = previous;
        Set(value);
    }
    ScopedTz(const ScopedTz&) = delete;
    ScopedTz& operator=(const ScopedTz&) = delete;
    ~ScopedTz()
    {
        if (m_previous) {
            setenv("TZ", m_previous->c_str(), 1);
        } else {
            unsetenv("TZ");
        }
        tzset();
    }

    // Changes TZ without calling tzset().
    static void Change(const char* value) { setenv("TZ", value, 1); }

private:
    static void Set(const char* value)
    {
        setenv("TZ", value, 1);
        tzset();
    }

    std::optional<std::string> m_previous;
};

}  // namespace halvern::platform::zone_test
