#pragma once

// Why a serial port cannot be used, in terms an operator can act on: the
// device is not there, another program holds it, the user may not open it,
// it went away while open, it refused the line settings, or the COM number
// leads to something that is no serial device at all. Shared by the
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
    NotSerialFile = 7,   // leads to a regular file
    NotSerialFolder = 8, // leads to a folder
    NotSerialDevice = 9, // a character device that is no terminal (/dev/null, /dev/zero)
    NotSerialOther = 10, // a pipe, a socket or a block device
    // A COM number bound to an Ethernet serial gateway:
    GatewayRefused = 11,      // nothing listens at the gateway's port
    GatewayUnreachable = 12,  // no route to the gateway's network or host
    GatewayTimedOut = 13,     // the connect had no answer within its deadline
    GatewayNameNotFound = 14, // the gateway's host name does not resolve
    GatewayLost = 15,         // the connection dropped while open
    SettingsUnconfirmed = 16, // open; the gateway did not acknowledge a line setting as sent
};

// The causes of a port bound to a gateway, whose texts name the gateway.
inline bool isGatewayCause(PortCause cause) {
    return cause >= PortCause::GatewayRefused && cause <= PortCause::SettingsUnconfirmed;
}

// What a port's path leads to, as far as a cause depends on it.
enum class DeviceKind : std::uint8_t {
    Unknown,     // nothing there, or it cannot be told
    Terminal,    // a character device that is a terminal: a serial device
    NotTerminal, // a character device that is no terminal
    RegularFile,
    Folder,
    Other, // a pipe, a socket or a block device
};

// The kind of an open descriptor, from fstat and, for a character device,
// from its driver (isatty).
DeviceKind kindOfOpened(int fd);
// The kind of what path leads to, without opening it: stat, and for a
// character device its filesystem (devpts) or its class in sysfs. Unknown
// when nothing is there or a character device cannot be told.
DeviceKind kindAt(const std::string& path);

// The cause of a failed open (of the device, its lock or its exclusive mark).
// A kind that is no serial device names the cause whatever errno was: a
// regular file the user may not write is still no port.
PortCause causeOfOpenError(int err, DeviceKind kind = DeviceKind::Unknown);
// The cause of a failed read, write or status query on an open device:
// the errors that mean the device is gone give Lost, the rest Failed.
PortCause causeOfTransferError(int err);

// What a port's device is and whether this user could open it, found without
// opening it (stat, access and the group database).
struct DeviceAccess {
    PortCause cause = PortCause::None; // NotPresent, NoPermission, NotSerial... or None
    int err = 0;                       // errno behind the cause
    std::string target;                // the device a link leads to (the path itself otherwise)
    std::string group;                 // group owning the device ("dialout"), empty if unknown
};
DeviceAccess probeDevice(const std::string& path);

// Name of a group id, or its number when the group database has no name.
std::string groupName(unsigned gid);

} // namespace kvr
