// Lines for a descriptor that must never hold the caller: --follow's
// standard output, whose reader may stop reading (a full pipe, a stuck
// terminal, a journal that lags). No write blocks: a line that does not go
// out at once waits in a bounded buffer and goes out when the descriptor
// takes it (the caller polls Fd() for POLLOUT while Waiting()); a line that
// does not fit there is dropped whole and counted. The descriptor's own
// flags are never changed where a description of its own can be had, so
// that standard error and other processes sharing it still block as they
// expect. SIGPIPE is to be ignored (RunSync does), so that a reader that
// has gone makes writes fail.
#pragma once

#include "platform/owned_fd.h"

#include <cstddef>
#include <string>
#include <string_view>

namespace halvern::cli {

// How much the buffer holds: several hundred lines.
inline constexpr std::size_t kLineBufferCapacity = 64 * 1024;

class LineOutput {
public:
    // Writes to `fd`, which stays the caller's.
    explicit LineOutput(int fd, std::size_t capacity = kLineBufferCapacity);
    ~LineOutput();
    LineOutput(const LineOutput&) = delete;
    LineOutput& operator=(const LineOutput&) = delete;

    // Queues `line` (whole lines, each ending in '\n'), or drops it when it
    // does not fit beside what waits, then writes what the descriptor takes.
    void Write(std::string_view line);
    // Writes what the descriptor takes now.
    void Flush();
    // Whether anything waits for the descriptor to take it.
    bool Waiting() const { return !m_waiting.empty(); }
    // The descriptor to poll for POLLOUT.
    int Fd() const { return m_fd; }
    // The run ends: writes what the descriptor takes now and drops the
    // rest, counted.
    void Finish();

    // What to say of the dropping since the last call, once each time it
    // changes: that lines are being dropped, and how many were once the
    // output takes lines again (or once the run ends while it does not);
    // empty when nothing changed. Messages of the program, "\n" ended.
    std::string TakeNotice();

private:
    // One write of what waits; the bytes written, 0 when the descriptor
    // takes nothing now, -1 when it fails for good.
    long WriteSome();
    void DropWaiting();
    void NoteDropped(std::size_t lines);

    int m_fd = -1;
    platform::OwnedFd m_ownDescription;  // a non-blocking description of the caller's pipe or terminal
    int m_restoreFlags = -1;             // the flags to put back where there was none to be had
    bool m_socket = false;
    std::size_t m_capacity;
    std::string m_waiting;
    bool m_dropping = false;
    std::size_t m_dropped = 0;  // in the current run of drops
    std::string m_notice;
};

}  // namespace halvern::cli
