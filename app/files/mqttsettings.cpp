/*
 * Reads, writes and checks the MQTT entries of the setup file, applies a "host[:port]" publish
 * target given as text, and reads the broker password from its own file. readMqttSettings keeps a
 * bad port as -1 rather than refusing it, so checkMqttSettings is what turns bad values into text
 * keys. Every failure is returned as a string-table key, with an empty string meaning no fault.
 */
#include "kvr/app/mqttsettings.h"

#include "kvr/app/fields.h"

#include <cerrno>
#include <charconv>
#include <cstring>
#include <fcntl.h>
#include <optional>
#include <sys/stat.h>
#include <unistd.h>

namespace kvr::app {

namespace {

// The order must match the values array in saveMqttSettings, which pairs the two by index.
constexpr const char* Keys[] = {"Enabled",  "Host", "Port",         "Prefix",
                                "ClientId", "User", "PasswordFile", "CAFile"};

std::string read(const IniFile& ini, const char* key, std::string_view fallback = "") {
    return ini.readString(MqttSection, key, fallback);
}

// 1..65535, or nothing.
std::optional<int> portNumber(std::string_view text) {
    int port = 0;
    const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), port);
    if (ec != std::errc() || end != text.data() + text.size() || port < 1 || port > 65535)
        return std::nullopt;
    return port;
}

} // namespace

MqttSettings readMqttSettings(const IniFile& ini) {
    MqttSettings s;
    s.enabled = integerOr(read(ini, "Enabled", "0"), 0) != 0;
    s.host = read(ini, "Host");
    const std::string port = read(ini, "Port");
    // No port text gives 0 (no port given), while text that is not 1..65535 gives -1, which
    // checkMqttSettings reports as MQTT_BAD_PORT. For example, "70000" and "12x" both become -1.
    s.port = port.empty() ? 0 : portNumber(port).value_or(-1);
    s.prefix = read(ini, "Prefix", DefaultMqttPrefix);
    s.clientId = read(ini, "ClientId");
    s.user = read(ini, "User");
    s.passwordFile = read(ini, "PasswordFile");
    s.caFile = read(ini, "CAFile");
    return s;
}

bool saveMqttSettings(IniFile& ini, const MqttSettings& s) {
    const std::string values[] = {s.enabled ? "1" : "0",
                                  s.host,
                                  s.port > 0 ? std::to_string(s.port) : "",
                                  s.prefix,
                                  s.clientId,
                                  s.user,
                                  s.passwordFile,
                                  s.caFile};
    bool ok = true;
    for (std::size_t i = 0; i < std::size(Keys); ++i)
        ok = ini.writeString(MqttSection, Keys[i], values[i]) && ok;
    return ok;
}

std::string checkMqttSettings(const MqttSettings& s) {
    if (s.host.empty()) return "MQTT_NO_HOST";
    if (s.port < 0 || s.port > 65535) return "MQTT_BAD_PORT";
    // A prefix of slashes alone has no topic level: it is empty.
    if (s.prefix.find_first_not_of('/') == std::string::npos ||
        s.prefix.find_first_of("+#") != std::string::npos ||
        s.prefix.find('\0') != std::string::npos)
        return "MQTT_BAD_PREFIX";
    return {};
}

// "[::1]:1884" gives host "::1" and port 1884, and "broker:1883" splits at its single colon. A
// text with two or more colons and no brackets is taken whole as the host, so a bare IPv6 address
// needs no brackets. With no port the port becomes 0. The settings change only when the result is
// empty.
std::string applyPublishTarget(std::string_view target, MqttSettings& settings) {
    std::string_view host = target;
    std::string_view port;
    if (!target.empty() && target.front() == '[') {
        const auto close = target.find(']');
        if (close == std::string_view::npos) return "MQTT_NO_HOST";
        host = target.substr(1, close - 1);
        const std::string_view rest = target.substr(close + 1);
        if (!rest.empty() && rest.front() != ':') return "MQTT_BAD_PORT";
        if (!rest.empty()) port = rest.substr(1);
        if (!rest.empty() && port.empty()) return "MQTT_BAD_PORT";
    } else if (const auto colon = target.find(':');
               colon != std::string_view::npos && target.find(':', colon + 1) == target.npos) {
        host = target.substr(0, colon);
        port = target.substr(colon + 1);
        if (port.empty()) return "MQTT_BAD_PORT";
    }
    if (host.empty()) return "MQTT_NO_HOST";
    std::optional<int> number;
    if (!port.empty() && !(number = portNumber(port))) return "MQTT_BAD_PORT";
    settings.enabled = true;
    settings.host = std::string(host);
    settings.port = number.value_or(0);
    return {};
}

bool readPasswordFile(const std::string& path, std::string& password, std::string& errorKey,
                      std::string& reason) {
    password.clear();
    reason.clear();
    // O_NOFOLLOW refuses a symbolic link as the last path part, and O_NONBLOCK keeps the open of a
    // FIFO from waiting for a writer; the fstat check below then refuses anything but a regular
    // file.
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK);
    struct stat st {};
    if (fd < 0 || ::fstat(fd, &st) != 0) {
        errorKey = "MQTT_PASSWORD_UNREADABLE";
        reason = std::strerror(errno);
        if (fd >= 0) ::close(fd);
        return false;
    }
    if (!S_ISREG(st.st_mode)) {
        ::close(fd);
        errorKey = "MQTT_PASSWORD_UNREADABLE";
        reason = std::strerror(EINVAL);
        return false;
    }
    // A file that group or others may read or write is refused with MQTT_PASSWORD_OPEN; reason
    // stays empty here.
    if ((st.st_mode & (S_IRGRP | S_IWGRP | S_IROTH | S_IWOTH)) != 0) {
        ::close(fd);
        errorKey = "MQTT_PASSWORD_OPEN";
        return false;
    }
    char buffer[1024];
    std::string text;
    ssize_t n;
    while ((n = ::read(fd, buffer, sizeof buffer)) > 0 && text.size() < 4096)
        text.append(buffer, static_cast<std::size_t>(n));
    ::explicit_bzero(buffer, sizeof buffer);
    ::close(fd);
    // The password is the first line, without its CR or LF; a text with no line end is taken
    // whole.
    const auto end = text.find_first_of("\r\n");
    password = text.substr(0, end);
    ::explicit_bzero(text.data(), text.size());
    return true;
}

} // namespace kvr::app
