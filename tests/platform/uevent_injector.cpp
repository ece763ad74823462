/*
 * Sends made-up uevents through the kernel, which passes them on to listeners in the sender's
 * network namespace. A thread first enters a namespace of its own and only then opens the
 * injector, because a socket stays in the namespace where it was created; this keeps the events
 * away from the rest of the machine. Each send waits for the kernel's acknowledgement with the
 * same sequence number. Failures come back as text: in whyNot with a null pointer, or as the
 * result of Send, where an empty string means success.
 */
#include "uevent_injector.h"

#include <fcntl.h>
#include <linux/netlink.h>
#include <poll.h>
#include <sched.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <utility>

namespace halvern::test {
namespace {

// Bounds the wait, so a missing answer becomes an error text and not a hanging test.
constexpr int kAcknowledgementTimeoutMs = 1000;

std::string ErrnoText(const char* what, int error)
{
    return std::string(what) + ": " + std::strerror(error);
}

}  // namespace

std::unique_ptr<ScopedNetworkNamespace> ScopedNetworkNamespace::Enter(std::string& whyNot)
{
    // Namespaces belong to threads, and /proc/self would give the main thread's. Opened before
    // unshare(), while the path still names the old namespace.
    OwnedFd original(open("/proc/thread-self/ns/net", O_RDONLY | O_CLOEXEC));
    if (!original.Valid()) {
        whyNot = ErrnoText("open /proc/thread-self/ns/net", errno);
        return nullptr;
    }
    // Moves only the calling thread; threads it starts later inherit the new namespace.
    if (unshare(CLONE_NEWNET) != 0) {
        whyNot = ErrnoText("unshare(CLONE_NEWNET)", errno);
        return nullptr;
    }
    return std::unique_ptr<ScopedNetworkNamespace>(new ScopedNetworkNamespace(std::move(original)));
}

// Has to run on the thread that called Enter, as setns() moves the calling thread.
ScopedNetworkNamespace::~ScopedNetworkNamespace()
{
    // Going back into a namespace the thread came from cannot be refused.
    (void)setns(m_original.Get(), CLONE_NEWNET);
}

std::unique_ptr<UeventInjector> UeventInjector::Open(std::string& whyNot)
{
    // Joins no multicast group, so it receives the answers to its own messages and not the
    // broadcast events.
    OwnedFd socketFd(socket(AF_NETLINK, SOCK_DGRAM | SOCK_CLOEXEC, NETLINK_KOBJECT_UEVENT));
    if (!socketFd.Valid()) {
        whyNot = ErrnoText("socket(NETLINK_KOBJECT_UEVENT)", errno);
        return nullptr;
    }
    return std::unique_ptr<UeventInjector>(new UeventInjector(std::move(socketFd)));
}

std::string UeventInjector::Send(std::string_view action, std::string_view devpath, std::string_view subsystem,
                                 const std::vector<UeventProperty>& extra)
{
    // "add@/devices/...\0ACTION=add\0DEVPATH=...\0SUBSYSTEM=...\0KEY=VALUE\0"; the kernel adds SEQNUM.
    std::string payload;
    const auto append = [&payload](std::string_view text) {
        payload.append(text);
        payload.push_back('\0');
    };
    append(std::string(action) + "@" + std::string(devpath));
    append("ACTION=" + std::string(action));
    append("DEVPATH=" + std::string(devpath));
    append("SUBSYSTEM=" + std::string(subsystem));
    for (const UeventProperty& property : extra) append(property.key + "=" + property.value);

    const std::uint32_t sequence = ++m_sequence;
    nlmsghdr header{};
    // The length leaves out the padding at the end, while the buffer below includes it: a payload
    // of 50 bytes gives 66 and 68.
    header.nlmsg_len = static_cast<std::uint32_t>(NLMSG_LENGTH(payload.size()));
    // Lower types are netlink control messages, which the kernel acknowledges without handing them
    // to the uevent code.
    header.nlmsg_type = NLMSG_MIN_TYPE;
    // Without NLM_F_ACK the kernel answers only errors, and a success would look like a timeout.
    header.nlmsg_flags = NLM_F_REQUEST | NLM_F_ACK;
    header.nlmsg_seq = sequence;
    std::string message(NLMSG_SPACE(payload.size()), '\0');
    std::memcpy(message.data(), &header, sizeof header);
    std::memcpy(message.data() + NLMSG_HDRLEN, payload.data(), payload.size());

    sockaddr_nl kernel{};
    kernel.nl_family = AF_NETLINK;  // port 0, no group: the kernel's own socket
    const ssize_t sent = sendto(m_socket.Get(), message.data(), header.nlmsg_len, 0,
                                reinterpret_cast<const sockaddr*>(&kernel), sizeof kernel);
    if (sent < 0) return ErrnoText("sendto", errno);
    return AwaitAcknowledgement(sequence);
}

std::string UeventInjector::AwaitAcknowledgement(std::uint32_t sequence)
{
    pollfd entry{m_socket.Get(), POLLIN, 0};
    const int ready = poll(&entry, 1, kAcknowledgementTimeoutMs);
    if (ready < 0) return ErrnoText("poll", errno);
    if (ready == 0) return "no acknowledgement from the kernel";

    // Aligned because the bytes are read in place as an nlmsghdr.
    alignas(nlmsghdr) char buffer[512];
    const ssize_t received = recv(m_socket.Get(), buffer, sizeof buffer, 0);
    if (received < 0) return ErrnoText("recv", errno);
    const auto* header = reinterpret_cast<const nlmsghdr*>(buffer);
    // NLMSG_ERROR is also the type of a plain acknowledgement, which carries error 0.
    if (!NLMSG_OK(header, static_cast<unsigned>(received)) || header->nlmsg_type != NLMSG_ERROR ||
        header->nlmsg_len < NLMSG_LENGTH(sizeof(nlmsgerr))) {
        return "unexpected answer from the kernel";
    }
    const auto* answer = static_cast<const nlmsgerr*>(NLMSG_DATA(header));
    if (header->nlmsg_seq != sequence) return "acknowledgement for another message";
    // The kernel reports a negative errno value, so the sign is turned for strerror.
    if (answer->error != 0) return ErrnoText("kernel refused the uevent", -answer->error);
    return {};
}

}  // namespace halvern::test
