#pragma once

// Why a serial port cannot be used, in terms an operator can act on: the
// device is not there, another program holds it, the user may not open it,
// it went away while open, or it refused the line settings. Shared by the
// serial line library (which sees the errors), the protocol server (which
// ends a request with the cause) and the operator program (which shows it
// and lists the devices in the port setup).
//
// Threads: plain functions without shared state.

#include <cstdint>
#include <string>

namespace kvr {

enum class PortCause : std::uint8_t {
    None = 0,            // usable (or nothing known against it)
    NotPresent = 1,      // no such device, a link pointing nowhere, device gone before open
    Busy = 2,            // another program holds it (exclusive lock or TIOCEXCL)
    NoPermission = 3,    // the user may not open it
    Lost = 4,            // was open, and the device went away
    SettingsRefused = 5, // the device does not take the line settings
    Failed = 6,          // any other error
};

// The cause of a failed open (of the device, its lock or its exclusive mark).
PortCause causeOfOpenError(int err);
// The cause of a failed read, write or status query on an open device:
// the errors that mean the device is gone give Lost, the rest Failed.
PortCause causeOfTransferError(int err);

// What a port's device is and whether this user could open it, found without
// opening it (stat, access and the group database).
struct DeviceAccess {
    PortCause cause = PortCause::None; // NotPresent, NoPermission or None
    int err = 0;                       // errno behind the cause
    std::string target;                // the device a link leads to (the path itself otherwise)
    std::string group;                 // group owning the device ("dialout"), empty if unknown
};
DeviceAccess probeDevice(const std::string& path);

// Name of a group id, or its number when the group database has no name.
std::string groupName(unsigned gid);

} // namespace kvr
