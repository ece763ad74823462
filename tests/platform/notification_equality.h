// Equality of notifications as the tests compare them: the same event and
// the same record. The path is built from the identity alone, so equal
// records mean equal identities; the node and the udev mark are checked on
// their own where a test cares.
#pragma once

#include "platform/device_notifications.h"

namespace halvern::platform {

inline bool operator==(const DeviceBroadcast& a, const DeviceBroadcast& b)
{
    return a.dbch_devicetype == b.dbch_devicetype && a.dbcc_name == b.dbcc_name;
}

inline bool operator==(const DeviceNotification& a, const DeviceNotification& b)
{
    return a.eventType == b.eventType && a.record == b.record;
}

}  // namespace halvern::platform
