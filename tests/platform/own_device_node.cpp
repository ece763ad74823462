#include "own_device_node.h"

#include <fcntl.h>
#include <stdlib.h>

#include <array>
#include <cerrno>
#include <cstring>

namespace halvern::test {

std::unique_ptr<OwnDeviceNode> OwnDeviceNode::Create(std::string& whyNot)
{
    platform::OwnedFd controller(posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC));
    if (!controller.Valid()) {
        whyNot = std::string("posix_openpt: ") + std::strerror(errno);
        return nullptr;
    }
    if (grantpt(controller.Get()) != 0 || unlockpt(controller.Get()) != 0) {
        whyNot = std::string("grantpt/unlockpt: ") + std::strerror(errno);
        return nullptr;
    }
    std::array<char, 128> path{};
    if (ptsname_r(controller.Get(), path.data(), path.size()) != 0) {
        whyNot = std::string("ptsname_r: ") + std::strerror(errno);
        return nullptr;
    }
    return std::unique_ptr<OwnDeviceNode>(new OwnDeviceNode(std::move(controller), path.data()));
}

}  // namespace halvern::test
