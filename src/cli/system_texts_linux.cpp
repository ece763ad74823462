#include "system_texts.h"

#include "cli/program_text.h"
#include "cli/sync_text.h"
#include "platform/ascii_case.h"

namespace halvern::cli {

std::string_view DeviceOptionHelp()
{
    return R"(  --device /dev/hidrawN
               only the device whose command interface is this node
)";
}

std::string_view DevicesChosenHelp()
{
    return R"(Every run works on the same devices: each hidraw node the udev rule marked
HALVERN_CLOCK=1 (any model a rule file names), narrowed by --vid/--pid and
--device; where no node is marked (no udev, or no rule), the devices with
the ids of --vid and --pid.
)";
}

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
