// A character device node that belongs to one test alone, for what must run
// on a real device node (the device lock): the far end of a fresh
// pseudo-terminal, /dev/pts/N. No other process knows of it, so tests that
// run side by side never hold each other's node; it goes with the object.
#pragma once

#include "platform/owned_fd.h"

#include <memory>
#include <string>

namespace halvern::test {

class OwnDeviceNode {
public:
    // nullptr, with the reason in whyNot, when no pseudo-terminal can be had.
    static std::unique_ptr<OwnDeviceNode> Create(std::string& whyNot);

    OwnDeviceNode(const OwnDeviceNode&) = delete;
    OwnDeviceNode& operator=(const OwnDeviceNode&) = delete;
    ~OwnDeviceNode() = default;

    // "/dev/pts/3".
    const std::string& Path() const { return m_path; }

private:
    OwnDeviceNode(platform::OwnedFd controller, std::string path)
        : m_controller(std::move(controller)), m_path(std::move(path))
    {}

    platform::OwnedFd m_controller;  // the node exists while this is open
    std::string m_path;
};

}  // namespace halvern::test
