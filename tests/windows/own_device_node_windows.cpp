// A device path of one test's own on Windows: an interface path no device
// has, unique to the process and the object. The device lock needs no
// device behind it (its lock file is named after the path).
#include "own_device_node.h"

#include <windows.h>

#include <atomic>

namespace halvern::test {

std::unique_ptr<OwnDeviceNode> OwnDeviceNode::Create(std::string& /*whyNot*/)
{
    static std::atomic<unsigned> counter{0};
    const std::string path = R"(\\?\hid#vid_1234&pid_5678&mi_03#own&)" + std::to_string(GetCurrentProcessId()) + "&" +
                             std::to_string(counter++) + "#{4d1e55b2-f16f-11cf-88cb-001111000030}";
    return std::unique_ptr<OwnDeviceNode>(new OwnDeviceNode(platform::OwnedFd(), path));
}

}  // namespace halvern::test
