#include "system_hints.h"

#include "cli/program_text.h"
#include "platform/hid_interface_path.h"

namespace halvern::cli {

std::string PluggedInHint(platform::UsbIds ids, bool listing)
{
    // Device Manager shows the ids as the interface paths have them.
    const std::string whatElse = listing ? "" : " 'halvern-sync --list' shows the clock devices this user can see;";
    return ProgramMessage("is it plugged in? Device Manager lists it under Human Interface Devices, with " +
                          platform::VendorProductIdsText(ids) + " in its hardware ids;" + whatElse);
}

std::string NoAccessHint()
{
    return ProgramMessage("the device is there, but Windows refused to open it for this user:") +
           ProgramMessage("another program may hold it open alone; close that program, or run as an administrator.");
}

}  // namespace halvern::cli
