// The process's own device manager and the system's HID back end on Linux:
// hidapi's.
#include "device/hid_manager.h"

namespace halvern::device {

std::shared_ptr<HidBackend> MakeSystemHidBackend()
{
    return MakeHidapiBackend();
}

CHidManager* CHidManager::Instance()
{
    // Constructed once, safely against concurrent first calls; destroyed at
    // process exit.
    static CHidManager manager(MakeSystemHidBackend());
    return &manager;
}

}  // namespace halvern::device
