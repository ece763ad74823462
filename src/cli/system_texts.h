// What halvern-sync says of devices as each system has them
// (system_texts_linux.cpp: hidraw nodes, lsusb and the udev rule;
// system_texts_windows.cpp: interface paths and Device Manager): the help's
// --device and how devices are chosen, and what a failed run suggests the
// user look at. Pure.
#pragma once

#include "platform/usb_ids.h"

#include <string>
#include <string_view>

namespace halvern::cli {

// The help's lines of --device, and its paragraph on which devices a run
// works on.
std::string_view DeviceOptionHelp();
std::string_view DevicesChosenHelp();

// The lines after "no device ... found": how to see whether it is plugged
// in, and what else would list it. `listing`: --list has just shown what
// this user can see, so the hint does not suggest it.
std::string PluggedInHint(platform::UsbIds ids, bool listing);

// The lines after "No Access to Device": what to do about it.
std::string NoAccessHint();

}  // namespace halvern::cli
