#pragma once

// Where a COM number leads: the entry "COMn" in the folder named by
// LINEDRV_DEVICE_DIR, else in the folder "dev" of the program directory, else
// /dev/ttyS<n-1>. An entry counts even when its link points nowhere, so that a
// configured adapter that is gone is not swapped for another port. A link
// whose text is "tcp://host:port" or "rfc2217://host:port" leads to an
// Ethernet serial gateway instead of a device. Shared by
// the serial line library (which opens it) and the operator program (which
// shows and binds it).
//
// Threads: plain functions without shared state.

#include <cstdint>
#include <optional>
#include <string>

namespace kvr {

// The environment variable that names a device folder fixed from outside.
inline constexpr const char* DeviceDirVariable = "LINEDRV_DEVICE_DIR";

enum class ComSource {
    DeviceDir,  // the entry in the LINEDRV_DEVICE_DIR folder
    ProgramDir, // the entry in <program directory>/dev
    Legacy,     // no entry: /dev/ttyS<n-1>
};

enum class GatewayKind { Raw, Rfc2217 };

// A serial device server reached over TCP: raw bytes, or the Telnet Com Port
// Control option, which also carries the line settings.
struct Gateway {
    GatewayKind kind = GatewayKind::Raw;
    std::string host; // a name or a numeric address (IPv6 in brackets in the text)
    std::uint16_t port = 0;

    bool operator==(const Gateway&) const = default;
};

// "tcp://gw1:4001", "rfc2217://10.0.0.7:7102", "tcp://[fe80::1]:4001"; empty
// for any other text, a port outside 1 to 65535 or an empty host.
std::optional<Gateway> parseGateway(const std::string& text);

// What is wrong with a text that names a gateway by its scheme but that
// parseGateway does not take.
enum class GatewayFault {
    None,    // a good address, or a text that names no gateway
    NoPort,  // no ":port" after the host, or nothing after the colon
    BadPort, // not a number from 1 to 65535
    NoHost,  // nothing before the colon
    BadHost, // blanks or other characters a host name has not, or too long
};
GatewayFault gatewayFault(const std::string& text);
// The text parseGateway takes.
std::string gatewayText(const Gateway& gateway);
// "gw1:4001", as an operator names the gateway.
std::string gatewayAddress(const Gateway& gateway);

struct ComEntry {
    std::string path;
    ComSource source = ComSource::Legacy;
    std::optional<Gateway> gateway; // the gateway the entry's link names
    // A link that names a gateway in a form that cannot be used: its text and
    // what is wrong; the entry then leads nowhere.
    std::string badGateway;
    GatewayFault gatewayFault = GatewayFault::None;
};

// What the serial library opens for the entry: its path, or the gateway's text.
std::string comTarget(const ComEntry& entry);

// "COM3" for 3.
std::string comName(int port);

ComEntry lookupCom(int port, const std::string& deviceDir, const std::string& programDir);

// The value of LINEDRV_DEVICE_DIR, empty when it is not set.
std::string deviceDirFromEnvironment();

} // namespace kvr
