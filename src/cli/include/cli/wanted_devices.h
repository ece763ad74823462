// Which devices halvern-sync works on: the one choice that a single run,
// --list and --follow share. The udev rule marks the command interfaces of
// the clock devices it grants (HALVERN_CLOCK=1): where any node is marked,
// those are the ones, of whatever model, and --vid/--pid narrow them; where
// none is (no udev, or a rule without the mark), every interface with the
// ids is, and opening them tells which are command interfaces. --device
// narrows both to one node. Pure: the listing and the marks come in.
#pragma once

#include "cli/sync_options.h"
#include "device/device_filter.h"
#include "device/hid_backend.h"
#include "platform/device_identity.h"
#include "platform/usb_ids.h"

#include <string>
#include <vector>

namespace halvern::cli {

// Whether one interface is wanted: `marked` whether udev marked it,
// `anyMarked` whether any node is marked.
bool IsWanted(const SyncOptions& options, const std::string& node, platform::UsbIds ids, bool marked,
              bool anyMarked);

struct WantedDevices {
    // Some node is marked: the marked ones are chosen, not the ids.
    bool byMarks = false;
    // The wanted interfaces listed, once each, in listing order.
    std::vector<device::WantedInterface> interfaces;
    // The listing held no HID interface at all, of any device: on a machine
    // that has the tool's devices, a listing that could not be made (the
    // process out of descriptors, say) rather than one that found nothing.
    bool nothingListed = false;
};

// The wanted interfaces of a listing, from the listing and the marks alone:
// nothing is opened.
WantedDevices ChooseWanted(const std::vector<device::ListedInterface>& listing, const SyncOptions& options,
                           const std::vector<platform::MarkedClockNode>& marked);

// What a single run and --list open to find the wanted command interfaces:
// the chosen interfaces where nodes are marked, else the ids and --device.
device::DeviceFilter FilterOf(const WantedDevices& wanted, const SyncOptions& options);

// The ids of a chosen interface; the ids of the options for any other.
platform::UsbIds IdsOf(const WantedDevices& wanted, const std::string& node, const SyncOptions& options);

}  // namespace halvern::cli
