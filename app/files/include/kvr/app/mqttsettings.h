#pragma once

// The settings of publishing the measurements to an MQTT broker: the section
// "MQTT" of the setup file, the /M parameter that overrides its broker for one
// run, and the password file the client reads at start. The setup file holds
// the password file's path only, never the password.
//
// Threads: any; the functions keep no state.

#include "kvr/inifile.h"

#include <string>
#include <string_view>

namespace kvr::app {

inline constexpr const char* MqttSection = "MQTT";
inline constexpr const char* DefaultMqttPrefix = "kvr630";
inline constexpr int MqttPort = 1883;
inline constexpr int MqttTlsPort = 8883;

struct MqttSettings {
    bool enabled = false;
    std::string host;
    // 0: the usual port, 1883, or 8883 with TLS.
    int port = 0;
    std::string prefix = DefaultMqttPrefix;
    // Empty: one made of the program, the machine, the COM number and the address.
    std::string clientId;
    std::string user;
    // Relative paths are taken from the program directory.
    std::string passwordFile;
    // With a CA file the connection is TLS and the broker's certificate is verified.
    std::string caFile;

    bool tls() const { return !caFile.empty(); }
    int effectivePort() const { return port != 0 ? port : tls() ? MqttTlsPort : MqttPort; }
    bool operator==(const MqttSettings&) const = default;
};

// The section as it stands; missing keys keep the defaults above. A port that
// is not a number reads as -1, which check() refuses.
MqttSettings readMqttSettings(const IniFile& ini);
// Writes every key of the section. False when a write failed.
bool saveMqttSettings(IniFile& ini, const MqttSettings& settings);

// The string-table key of what makes the settings unusable, or empty: no
// host, a port outside 1..65535, a prefix with a wildcard (+ #) or without a
// topic level (empty, or slashes alone).
std::string checkMqttSettings(const MqttSettings& settings);

// "/Mhost[:port]": publishing on, to that broker. "[::1]:1884" for an IPv6
// address with a port. The string-table key of what is wrong, or empty.
std::string applyPublishTarget(std::string_view target, MqttSettings& settings);

// Reads the password, the file's first line without its line end. The file
// must be a regular file that neither the group nor others may read or write;
// otherwise false with the string-table key in errorKey and, where the system
// gave one, its reason in reason.
bool readPasswordFile(const std::string& path, std::string& password, std::string& errorKey,
                      std::string& reason);

} // namespace kvr::app
