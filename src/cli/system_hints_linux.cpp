#include "system_hints.h"

#include "cli/program_text.h"
#include "cli/sync_text.h"
#include "platform/ascii_case.h"

namespace halvern::cli {

std::string PluggedInHint(platform::UsbIds ids, bool listing)
{
    // The ids in lower case, as lsusb and udev write them: "0c45:800b".
    const std::string whatElse = listing ? "a clock of another model is listed once a udev rule marks it "
                                           "(see 70-halvern.rules);"
                                         : "'halvern-sync --list' shows the clock devices this user can see;";
    return ProgramMessage("is it plugged in? 'lsusb -d " + platform::LowerCaseAscii(IdsText(ids)) + "' lists it; " +
                          whatElse);
}

std::string NoAccessHint()
{
    return ProgramMessage("the device is there, but its /dev/hidraw* nodes may not be opened by this user.") +
           ProgramMessage("The udev rule 70-halvern.rules (package halvern-sync) gives the user at the local seat") +
           ProgramMessage("access; install it and replug the device, or run halvern-sync as root.");
}

}  // namespace halvern::cli
