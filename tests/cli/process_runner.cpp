#include "process_runner.h"

#include <algorithm>
#include <array>
#include <cerrno>
#include <csignal>
#include <fcntl.h>
#include <cstdlib>
#include <fstream>
#include <poll.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <thread>
#include <utility>

extern char** environ;

namespace halvern::cli::test {
namespace {

// A pipe's two ends, closed when it goes out of scope unless taken.
struct Pipe {
    std::array<int, 2> fds{-1, -1};
    Pipe()
    {
        // Close-on-exec keeps these descriptors out of spawned programs; a stray copy of a write
        // end would hold back the end of file the reader waits for.
        if (pipe2(fds.data(), O_CLOEXEC) != 0) {
            fds = {-1, -1};
        }
    }
    ~Pipe()
    {
        for (const int fd : fds) {
            if (fd >= 0) {
                close(fd);
            }
        }
    }
    Pipe(const Pipe&) = delete;
    Pipe& operator=(const Pipe&) = delete;
    bool Valid() const { return fds[0] >= 0; }
    int TakeReadEnd() { return std::exchange(fds[0], -1); }
};

// posix_spawn's attribute and file-action objects, released on scope exit.
struct SpawnSetup {
    posix_spawnattr_t attributes{};
    posix_spawn_file_actions_t actions{};
    SpawnSetup()
    {
        posix_spawnattr_init(&attributes);
        posix_spawn_file_actions_init(&actions);
    }
    ~SpawnSetup()
    {
        posix_spawn_file_actions_destroy(&actions);
        posix_spawnattr_destroy(&attributes);
    }
    SpawnSetup(const SpawnSetup&) = delete;
    SpawnSetup& operator=(const SpawnSetup&) = delete;
};

// A blocked mask and ignored signals survive exec, so both are reset here; the two flags at the
// end are what makes posix_spawn apply them.
void ResetSignals(posix_spawnattr_t& attributes)
{
    sigset_t none;
    sigemptyset(&none);
    posix_spawnattr_setsigmask(&attributes, &none);
    sigset_t toDefault;
    sigemptyset(&toDefault);
    for (const int signal : {SIGINT, SIGTERM, SIGPIPE}) {
        sigaddset(&toDefault, signal);
    }
    posix_spawnattr_setsigdefault(&attributes, &toDefault);
    posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF);
}

void CloseIfOpen(int& fd)
{
    if (fd >= 0) {
        close(fd);
        fd = -1;
    }
}

// Appends what is there to read; false once the writer has closed its end.
bool ReadAvailable(int fd, std::string& into)
{
    std::array<char, 4096> buffer{};
    for (;;) {
        // One read per call: after poll reported the pipe, a first read does not block, but a
        // second one could.
        const ssize_t got = read(fd, buffer.data(), buffer.size());
        if (got > 0) {
            into.append(buffer.data(), static_cast<std::size_t>(got));
            return true;
        }
        if (got < 0 && errno == EINTR) {
            continue;
        }
        return false;
    }
}

}  // namespace

ChildProcess::ChildProcess(const std::string& program, const std::vector<std::string>& arguments)
{
    Pipe out;
    Pipe err;
    if (!out.Valid() || !err.Valid()) {
        return;
    }
    SpawnSetup setup;
    ResetSignals(setup.attributes);
    posix_spawn_file_actions_addopen(&setup.actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
    // The copy made by dup2 does not carry close-on-exec, so it stays open in the program.
    posix_spawn_file_actions_adddup2(&setup.actions, out.fds[1], STDOUT_FILENO);
    posix_spawn_file_actions_adddup2(&setup.actions, err.fds[1], STDERR_FILENO);

    std::vector<std::string> argvStrings{program};
    argvStrings.insert(argvStrings.end(), arguments.begin(), arguments.end());
    std::vector<char*> argv;
    // Pointers are taken only now that argvStrings is complete, as growing it could move the
    // strings.
    for (std::string& s : argvStrings) {
        argv.push_back(s.data());
    }
    argv.push_back(nullptr);

    pid_t pid = -1;
    if (posix_spawn(&pid, program.c_str(), &setup.actions, &setup.attributes, argv.data(), environ) != 0) {
        return;
    }
    m_pid = pid;
    // The write ends stay with the Pipe objects and close on return, leaving the child's copies as
    // the ones that keep the pipes open.
    m_outFd = out.TakeReadEnd();
    m_errFd = err.TakeReadEnd();
}

ChildProcess::~ChildProcess()
{
    // The guard matters: kill with -1 would signal every process this user may signal.
    if (m_pid > 0) {
        kill(m_pid, SIGKILL);
        waitpid(m_pid, nullptr, 0);
    }
    CloseIfOpen(m_outFd);
    CloseIfOpen(m_errFd);
}

void ChildProcess::ReadUntilClosed(ProcessResult& result, std::chrono::steady_clock::time_point deadline,
                                   const std::function<bool(const ProcessResult&)>& done)
{
    while (m_outFd >= 0 || m_errFd >= 0) {
        if (done && done(result)) {
            return;
        }
        // Rounded up, so that 0.3 ms left waits 1 ms instead of counting as expired.
        const auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
        if (left.count() <= 0) {
            result.timedOut = true;
            return;
        }
        std::array<pollfd, 2> fds{pollfd{m_outFd, POLLIN, 0}, pollfd{m_errFd, POLLIN, 0}};
        if (poll(fds.data(), fds.size(), static_cast<int>(left.count())) < 0 && errno != EINTR) {
            return;
        }
        // Tests for any event, since a closed writer may report POLLHUP without POLLIN. A closed
        // descriptor is -1, which poll skips with revents 0.
        if (fds[0].revents != 0 && !ReadAvailable(m_outFd, result.out)) {
            CloseIfOpen(m_outFd);
        }
        if (fds[1].revents != 0 && !ReadAvailable(m_errFd, result.err)) {
            CloseIfOpen(m_errFd);
        }
    }
}

bool ChildProcess::EndsWithin(std::chrono::milliseconds timeout) const
{
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    for (;;) {
        siginfo_t info{};
        if (waitid(P_PID, static_cast<id_t>(m_pid), &info, WEXITED | WNOHANG | WNOWAIT) == 0 &&
            info.si_pid == m_pid) {
            return true;
        }
        if (std::chrono::steady_clock::now() >= deadline) {
            return false;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds{10});
    }
}

void ChildProcess::CloseOutput()
{
    CloseIfOpen(m_outFd);
}

ProcessResult ChildProcess::Finish(std::chrono::milliseconds timeout)
{
    ProcessResult result = std::move(m_sofar);
    m_sofar = {};
    if (m_pid <= 0) {
        return result;
    }
    ReadUntilClosed(result, std::chrono::steady_clock::now() + timeout);
    if (result.timedOut) {
        kill(m_pid, SIGKILL);
    }
    int status = 0;
    while (waitpid(m_pid, &status, 0) < 0 && errno == EINTR) {}
    // The system may give a reaped pid to another process, so the destructor must not see it.
    m_pid = -1;
    if (WIFEXITED(status)) {
        result.exitCode = WEXITSTATUS(status);
    } else if (WIFSIGNALED(status)) {
        result.endSignal = WTERMSIG(status);
    }
    return result;
}

bool ChildProcess::ReadOutputUntilLines(std::size_t count, std::chrono::milliseconds timeout)
{
    const auto enough = [count](const ProcessResult& sofar) {
        return static_cast<std::size_t>(std::count(sofar.out.begin(), sofar.out.end(), '\n')) >= count;
    };
    ReadUntilClosed(m_sofar, std::chrono::steady_clock::now() + timeout, enough);
    // Finish starts from m_sofar and kills the child when timedOut is set, so a wait that ran out
    // here must not leave the flag behind.
    m_sofar.timedOut = false;
    return enough(m_sofar);
}

ProcessResult RunProcess(const std::string& program, const std::vector<std::string>& arguments,
                         std::chrono::milliseconds timeout)
{
    ChildProcess child(program, arguments);
    return child.Finish(timeout);
}

std::optional<bool> HasSignalsBlocked(pid_t pid, const std::vector<int>& signalNumbers)
{
    std::ifstream status("/proc/" + std::to_string(pid) + "/status");
    for (std::string line; std::getline(status, line);) {
        if (!line.starts_with("SigBlk:")) {
            continue;
        }
        const unsigned long long mask = std::strtoull(line.c_str() + 7, nullptr, 16);
        for (const int signal : signalNumbers) {
            // Signal n is bit n - 1: SIGINT, 2, is 0x2 and SIGTERM, 15, is 0x4000.
            if ((mask & (1ULL << (signal - 1))) == 0) {
                return false;
            }
        }
        return true;
    }
    return std::nullopt;
}

}  // namespace halvern::cli::test
