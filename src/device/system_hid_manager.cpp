// The process's own device manager, on the system's HID back end (hidapi's
// on Linux).
#include "device/hid_manager.h"

namespace halvern::device {

CHidManager* CHidManager::Instance()
{
    // Constructed once, safely against concurrent first calls; destroyed at
    // process exit.
    static CHidManager manager(MakeHidapiBackend());
    return &manager;
}

}  // namespace halvern::device
