// The boundary where our code meets a caller that cannot take an exception:
// a thread's entry, an event loop's callback, a C library's callback, main().
// An exception that reaches it ends there, is named on standard error, and
// the caller learns of it from the result.
#pragma once

#include <cstdio>
#include <exception>
#include <utility>

namespace halvern::platform {

// Runs `body`. True when it returned; false when it threw, after naming the
// exception and `where` on standard error.
template <typename Body>
bool CallGuarded(const char* where, Body&& body) noexcept
{
    try {
        std::forward<Body>(body)();
        return true;
    } catch (const std::exception& error) {
        std::fprintf(stderr, "halvern: %s: %s\n", where, error.what());
    } catch (...) {
        std::fprintf(stderr, "halvern: %s: unknown exception\n", where);
    }
    return false;
}

}  // namespace halvern::platform
