// What a failed run suggests the user look at, as each system has it
// (system_hints_linux.cpp: lsusb and the udev rule; system_hints_windows.cpp:
// Device Manager). Pure.
#pragma once

#include "platform/usb_ids.h"

#include <string>

namespace halvern::cli {

// The lines after "no device ... found": how to see whether it is plugged
// in, and what else would list it. `listing`: --list has just shown what
// this user can see, so the hint does not suggest it.
std::string PluggedInHint(platform::UsbIds ids, bool listing);

// The lines after "No Access to Device": what to do about it.
std::string NoAccessHint();

}  // namespace halvern::cli
