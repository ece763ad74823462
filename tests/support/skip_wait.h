// A wait that returns at once, as if the time had passed: for tests and
// benchmarks that must not spend real time and read no clock that the wait
// would have to move (for those, FakeClock::PassingWait).
#pragma once

#include <chrono>

namespace halvern::test {

inline bool SkipWait(std::chrono::milliseconds /*duration*/)
{
    return true;
}

}  // namespace halvern::test
