#include "cli/line_output.h"

#include "cli/program_text.h"

#include <fcntl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>

namespace halvern::cli {
namespace {

std::string LinesText(std::size_t count)
{
    return std::to_string(count) + (count == 1 ? " line" : " lines");
}

}  // namespace

LineOutput::LineOutput(int fd, std::size_t capacity) : m_fd(fd), m_capacity(capacity)
{
    struct stat info {};
    if (fstat(fd, &info) != 0 || S_ISREG(info.st_mode) || S_ISBLK(info.st_mode)) {
        return;  // a file takes what is written without waiting for a reader
    }
    m_socket = S_ISSOCK(info.st_mode);  // the journal's stream: each send says MSG_DONTWAIT
    if (m_socket) {
        return;
    }
    // A pipe or terminal opened again: a description of its own, whose
    // O_NONBLOCK no one else sees.
    const std::string path = "/proc/self/fd/" + std::to_string(fd);
    m_ownDescription = platform::OwnedFd(open(path.c_str(), O_WRONLY | O_NONBLOCK | O_CLOEXEC | O_NOCTTY));
    if (m_ownDescription.Valid()) {
        m_fd = m_ownDescription.Get();
        return;
    }
    const int flags = fcntl(fd, F_GETFL);
    if (flags >= 0 && (flags & O_NONBLOCK) == 0 && fcntl(fd, F_SETFL, flags | O_NONBLOCK) == 0) {
        m_restoreFlags = flags;
    }
}

LineOutput::~LineOutput()
{
    if (m_restoreFlags >= 0) {
        fcntl(m_fd, F_SETFL, m_restoreFlags);
    }
}

void LineOutput::Write(std::string_view line)
{
    if (m_waiting.size() + line.size() > m_capacity) {
        NoteDropped(1);
    } else {
        m_waiting += line;
    }
    Flush();
}

long LineOutput::WriteSome()
{
    for (;;) {
        const ssize_t written = m_socket ? send(m_fd, m_waiting.data(), m_waiting.size(), MSG_DONTWAIT | MSG_NOSIGNAL)
                                         : write(m_fd, m_waiting.data(), m_waiting.size());
        if (written >= 0) {
            return static_cast<long>(written);
        }
        if (errno == EINTR) {
            continue;
        }
        return errno == EAGAIN || errno == EWOULDBLOCK ? 0 : -1;
    }
}

void LineOutput::Flush()
{
    bool wrote = false;
    while (!m_waiting.empty()) {
        const long written = WriteSome();
        if (written < 0) {
            DropWaiting();  // no reader any more: nothing will take it
            return;
        }
        if (written == 0) {
            return;
        }
        m_waiting.erase(0, static_cast<std::size_t>(written));
        wrote = true;
    }
    if (wrote && m_dropping) {
        m_notice += ProgramMessage("standard output takes lines again; " + LinesText(m_dropped) + " dropped");
        m_dropping = false;
        m_dropped = 0;
    }
}

void LineOutput::Finish()
{
    Flush();
    DropWaiting();
    if (m_dropping) {
        m_notice += ProgramMessage("standard output took no more lines; " + LinesText(m_dropped) + " dropped");
        m_dropping = false;
        m_dropped = 0;
    }
}

void LineOutput::DropWaiting()
{
    NoteDropped(static_cast<std::size_t>(std::count(m_waiting.begin(), m_waiting.end(), '\n')));
    m_waiting.clear();
}

void LineOutput::NoteDropped(std::size_t lines)
{
    if (lines == 0) {
        return;
    }
    if (!m_dropping) {
        m_notice += ProgramMessage("standard output takes no more lines; they are dropped until it does");
        m_dropping = true;
    }
    m_dropped += lines;
}

std::string LineOutput::TakeNotice()
{
    std::string notice;
    notice.swap(m_notice);
    return notice;
}

}  // namespace halvern::cli
