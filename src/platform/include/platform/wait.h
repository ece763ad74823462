// Waits as the rest of the tool sees them: a function that waits at least the
// given time, or less when the caller is being stopped. Tests pass their own.
#pragma once

#include <chrono>
#include <functional>

namespace halvern::platform {

// Waits for `duration`. Returns false when the wait was cut short because the
// work that waits has been told to stop; true when the whole time passed.
using Waiter = std::function<bool(std::chrono::milliseconds duration)>;

// A plain blocking wait on the steady clock that is never cut short.
bool SleepFor(std::chrono::milliseconds duration);

// Waits for `duration`, to the microsecond, and is never cut short: sleeps
// until shortly before the end and spins out the rest on the steady clock,
// so that what follows is not as late as a sleep's wake-up can be.
void WaitPrecisely(std::chrono::microseconds duration);

}  // namespace halvern::platform
