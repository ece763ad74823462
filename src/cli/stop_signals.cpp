#include "cli/stop_signals.h"

#include <cerrno>
#include <poll.h>
#include <pthread.h>
#include <sys/signalfd.h>
#include <unistd.h>

#include <thread>

namespace halvern::cli {

// The signal mask from before, while ours is in place.
struct StopSignals::SystemState {
    sigset_t previousMask{};
};

namespace {

sigset_t StopSignalSet(bool withHangup)
{
    sigset_t set;
    sigemptyset(&set);
    sigaddset(&set, SIGINT);
    sigaddset(&set, SIGTERM);
    if (withHangup) {
        sigaddset(&set, SIGHUP);
    }
    return set;
}

// One signal from the signalfd: its number, 0 when none is pending, -1 on an
// error other than an interrupted read.
int ReadOneSignal(int fd)
{
    for (;;) {
        signalfd_siginfo info{};
        const ssize_t got = read(fd, &info, sizeof info);
        if (got == static_cast<ssize_t>(sizeof info)) {
            return static_cast<int>(info.ssi_signo);
        }
        if (got < 0 && errno == EINTR) {
            continue;
        }
        return got < 0 && errno == EAGAIN ? 0 : -1;
    }
}

}  // namespace

StopSignals::StopSignals(bool reloadOnHangup)
{
    const sigset_t set = StopSignalSet(reloadOnHangup);
    auto state = std::make_unique<SystemState>();
    if (pthread_sigmask(SIG_BLOCK, &set, &state->previousMask) != 0) {
        return;
    }
    m_system = std::move(state);
    m_fd = signalfd(-1, &set, SFD_CLOEXEC | SFD_NONBLOCK);
    if (m_fd < 0) {
        RestoreMask();  // without the fd, the signals had better act as usual
    }
}

StopSignals::~StopSignals()
{
    if (m_fd >= 0) {
        // A stop that comes after the run has ended changes nothing; it must
        // not end the process once the mask is restored.
        DropPendingSignals();
        close(m_fd);
    }
    RestoreMask();
}

bool StopSignals::Wait(std::chrono::milliseconds duration)
{
    if (m_fd < 0) {
        std::this_thread::sleep_for(duration);
        return true;
    }
    return !ReadSignal(duration);
}

bool StopSignals::StopRequested()
{
    return m_fd >= 0 && ReadSignal(std::chrono::milliseconds{0});
}

bool StopSignals::ReadSignal(std::chrono::milliseconds timeout)
{
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    while (m_nSignal == 0) {
        const int signal = ReadOneSignal(m_fd);
        if (signal == SIGHUP) {
            m_bReload = true;
            continue;
        }
        if (signal > 0) {
            m_nSignal = signal;
            break;
        }
        if (signal < 0) {
            break;  // the signalfd failed: carry on as if no stop came
        }
        const auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
        if (left.count() <= 0) {
            break;
        }
        pollfd readable{m_fd, POLLIN, 0};
        if (poll(&readable, 1, static_cast<int>(left.count())) < 0 && errno != EINTR) {
            break;
        }
    }
    return m_nSignal != 0;
}

void StopSignals::DropPendingSignals()
{
    while (ReadOneSignal(m_fd) > 0) {}
}

void StopSignals::RestoreMask()
{
    if (m_system) {
        pthread_sigmask(SIG_SETMASK, &m_system->previousMask, nullptr);
        m_system.reset();
    }
}

}  // namespace halvern::cli
