// Runs a program as a child process with its standard output and error
// captured, for tests of command-line tools. The child starts with SIGINT and
// SIGTERM at their default action and no signal blocked, whatever the test
// runner has set.
#pragma once

#include <sys/types.h>

#include <chrono>
#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace halvern::cli::test {

struct ProcessResult {
    std::optional<int> exitCode;  // nothing when the child ended by a signal
    int endSignal = 0;            // the signal that ended it, or 0
    bool timedOut = false;        // killed by us when time ran out
    std::string out;
    std::string err;
};

class ChildProcess {
public:
    // Starts `program` with `arguments` (not counting argv[0]).
    ChildProcess(const std::string& program, const std::vector<std::string>& arguments);
    // Kills and reaps a child that is still running.
    ~ChildProcess();
    ChildProcess(const ChildProcess&) = delete;
    ChildProcess& operator=(const ChildProcess&) = delete;

    bool Started() const { return m_pid > 0; }
    pid_t Pid() const { return m_pid; }
    // Reads its output until it ends, killing it once `timeout` has passed.
    // What was read by ReadOutputUntil is part of the result.
    ProcessResult Finish(std::chrono::milliseconds timeout);
    // Reads its output while it runs until standard output holds `count`
    // lines; false when it ended or `timeout` passed first.
    bool ReadOutputUntilLines(std::size_t count, std::chrono::milliseconds timeout);
    // Closes our end of its standard output, as a reader that goes away
    // does (`| head -1`): its next writes there fail.
    void CloseOutput();
    // Whether it ends within `timeout`, its output read or not: it stays to
    // be reaped by Finish.
    bool EndsWithin(std::chrono::milliseconds timeout) const;
    // Our end of its standard output, for a test that plays the reader (one
    // that stops reading, say).
    int OutputFd() const { return m_outFd; }
    // Standard output read so far.
    const std::string& OutputSoFar() const { return m_sofar.out; }

private:
    pid_t m_pid = -1;
    int m_outFd = -1;
    int m_errFd = -1;
    ProcessResult m_sofar;

    // Reads until both pipes close, the deadline passes (timedOut) or
    // `done` says so.
    void ReadUntilClosed(ProcessResult& result, std::chrono::steady_clock::time_point deadline,
                         const std::function<bool(const ProcessResult&)>& done = {});
};

ProcessResult RunProcess(const std::string& program, const std::vector<std::string>& arguments,
                         std::chrono::milliseconds timeout = std::chrono::seconds{20});

// Whether the process has every one of these signals blocked, read from
// /proc/<pid>/status. Nothing when that cannot be read.
std::optional<bool> HasSignalsBlocked(pid_t pid, const std::vector<int>& signalNumbers);

}  // namespace halvern::cli::test
