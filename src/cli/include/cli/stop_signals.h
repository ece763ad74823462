// SIGINT and SIGTERM as a request to stop one run cleanly. While an object of
// this class lives, the two signals are blocked in the calling thread (and in
// threads it starts) and read from a signalfd, so they never interrupt a
// transfer half-way; the run asks whether one came, or waits for one.
//
// On Windows (stop_signals_windows.cpp) the console's control events take
// their place: Ctrl+C stands for SIGINT, Ctrl+Break and the console's
// closing for SIGTERM; there is no SIGHUP and no descriptor to poll.
#pragma once

#include <chrono>
#include <csignal>
#include <memory>

namespace halvern::cli {

class StopSignals {
public:
    // Call before any other thread exists, so that no thread is left that
    // would take the signals with their default action. With
    // `reloadOnHangup`, SIGHUP is taken too, as a request to reload (see
    // TakeReload), as daemons take it.
    explicit StopSignals(bool reloadOnHangup = false);
    // Reads any signal still pending, then restores the signal mask.
    ~StopSignals();
    StopSignals(const StopSignals&) = delete;
    StopSignals& operator=(const StopSignals&) = delete;

    // Waits for `duration`; false as soon as a stop signal arrives (or has
    // arrived before).
    bool Wait(std::chrono::milliseconds duration);
    // Whether a stop signal has arrived; does not wait.
    bool StopRequested();
    // Whether SIGHUP came since the last call; reading it is StopRequested's
    // and Wait's.
    bool TakeReload()
    {
        const bool reload = m_bReload;
        m_bReload = false;
        return reload;
    }
    // The first stop signal that arrived, or 0.
    int Signal() const { return m_nSignal; }
    // The signalfd, readable when a stop signal is pending, for an event
    // loop's poll; -1 when there is none. StopRequested() reads it.
    int Fd() const { return m_fd; }

private:
    // What the system needs kept while the signals are taken (Linux: the
    // signal mask to restore), defined beside each system's implementation.
    struct SystemState;

    int m_fd = -1;  // the signalfd; -1 when it could not be made (signals then act as usual)
    int m_nSignal = 0;
    bool m_bReload = false;
    std::unique_ptr<SystemState> m_system;

    // Reads the signalfd, waiting up to `timeout` for a signal. True when a
    // stop signal has arrived by then.
    bool ReadSignal(std::chrono::milliseconds timeout);
    // Reads and drops every signal still pending on the signalfd.
    void DropPendingSignals();
    void RestoreMask();
};

}  // namespace halvern::cli
