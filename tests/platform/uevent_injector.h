// Test helpers for feeding real netlink uevents to a monitor without real
// devices: a private network namespace, and a socket that hands uevents to
// the kernel's uevent socket of that namespace. The kernel broadcasts them
// there exactly like its own (sender port 0, multicast group 1, SEQNUM
// appended), and only there. Both need CAP_SYS_ADMIN.
#pragma once

#include "platform/owned_fd.h"

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace halvern::test {

using platform::OwnedFd;

// Moves the calling thread into a new, empty network namespace; destruction
// moves it back. Sockets made meanwhile stay in the new namespace, which
// lives as long as they do, so nothing is left behind.
class ScopedNetworkNamespace {
public:
    // nullptr, with the reason in whyNot, when it cannot be done.
    static std::unique_ptr<ScopedNetworkNamespace> Enter(std::string& whyNot);

    ScopedNetworkNamespace(const ScopedNetworkNamespace&) = delete;
    ScopedNetworkNamespace& operator=(const ScopedNetworkNamespace&) = delete;
    ~ScopedNetworkNamespace();

private:
    explicit ScopedNetworkNamespace(OwnedFd original) : m_original(std::move(original)) {}
    OwnedFd m_original;
};

struct UeventProperty {
    std::string key;
    std::string value;
};

// Sends uevents into the network namespace the injector was opened in.
class UeventInjector {
public:
    static std::unique_ptr<UeventInjector> Open(std::string& whyNot);

    // Sends "ACTION@DEVPATH" with ACTION, DEVPATH, SUBSYSTEM and the extra
    // properties, and waits for the kernel to acknowledge the broadcast.
    // Returns an empty text on success, else what went wrong.
    std::string Send(std::string_view action, std::string_view devpath, std::string_view subsystem,
                     const std::vector<UeventProperty>& extra = {});

private:
    explicit UeventInjector(OwnedFd socket) : m_socket(std::move(socket)) {}
    std::string AwaitAcknowledgement(std::uint32_t sequence);

    OwnedFd m_socket;
    std::uint32_t m_sequence = 0;
};

}  // namespace halvern::test
