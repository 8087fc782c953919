#include "kvr/comdevice.h"

#include <algorithm>
#include <cctype>
#include <cstdlib>
#include <filesystem>
#include <system_error>

namespace kvr {

namespace {

namespace fs = std::filesystem;

bool hasEntry(const fs::path& path) {
    std::error_code ec;
    // symlink_status looks at the entry itself, so a dangling link still counts as present; an
    // error gives a status that exists() rejects.
    return fs::exists(fs::symlink_status(path, ec));
}

// The entry as it is found: a link whose text names a gateway leads there.
ComEntry entryAt(const fs::path& path, ComSource source) {
    ComEntry entry;
    entry.path = path.string();
    entry.source = source;
    std::error_code ec;
    // A plain device, or a link that cannot be read, keeps only its path and has no gateway.
    if (!fs::is_symlink(fs::symlink_status(path, ec))) return entry;
    const std::string text = fs::read_symlink(path, ec).string();
    if (ec) return entry;
    entry.gateway = parseGateway(text);
    entry.gatewayFault = gatewayFault(text);
    // Link text without either scheme gives no gateway and fault None, so an ordinary link to a
    // tty is not reported as a bad gateway.
    if (entry.gatewayFault != GatewayFault::None) entry.badGateway = text;
    return entry;
}

std::optional<std::uint16_t> portNumber(const std::string& text) {
    // The five-character limit keeps the value within unsigned range. For example "4001" gives
    // 4001, while "0", "65536" and "+80" give nothing.
    if (text.empty() || text.size() > 5) return std::nullopt;
    unsigned value = 0;
    for (char c : text) {
        if (c < '0' || c > '9') return std::nullopt;
        value = value * 10 + static_cast<unsigned>(c - '0');
    }
    if (value == 0 || value > 65535) return std::nullopt;
    return static_cast<std::uint16_t>(value);
}

constexpr const char* RawScheme = "tcp://";
constexpr const char* Rfc2217Scheme = "rfc2217://";

} // namespace

std::string comName(int port) {
    return "COM" + std::to_string(port);
}

namespace {

struct ParsedGateway {
    std::optional<Gateway> gateway;
    GatewayFault fault = GatewayFault::None;
};

ParsedGateway parse(const std::string& text) {
    Gateway g;
    std::string rest;
    if (text.rfind(RawScheme, 0) == 0) {
        rest = text.substr(std::string(RawScheme).size());
    } else if (text.rfind(Rfc2217Scheme, 0) == 0) {
        g.kind = GatewayKind::Rfc2217;
        rest = text.substr(std::string(Rfc2217Scheme).size());
    } else {
        return {};
    }
    // The last colon is taken as the port's. For "[fe80::1]:4001" it follows the bracket, so the
    // host is fe80::1 and the port 4001. For "[fe80::1]" it lies inside the brackets, which gives
    // NoPort.
    const std::size_t colon = rest.rfind(':');
    // A colon inside an IPv6 address in brackets is no port's.
    const std::size_t bracket = rest.rfind(']');
    if (colon == std::string::npos || (bracket != std::string::npos && colon < bracket) ||
        colon + 1 == rest.size())
        return {std::nullopt, GatewayFault::NoPort};
    g.host = rest.substr(0, colon);
    if (g.host.size() > 2 && g.host.front() == '[' && g.host.back() == ']')
        g.host = g.host.substr(1, g.host.size() - 2);
    const bool plain = std::all_of(g.host.begin(), g.host.end(), [](char c) {
        return std::isalnum(static_cast<unsigned char>(c)) || c == '.' || c == '-' || c == ':' ||
               c == '_';
    });
    if (g.host.empty()) return {std::nullopt, GatewayFault::NoHost};
    if (g.host.size() > 253 || !plain) return {std::nullopt, GatewayFault::BadHost};
    const auto number = portNumber(rest.substr(colon + 1));
    if (!number) return {std::nullopt, GatewayFault::BadPort};
    g.port = *number;
    return {g, GatewayFault::None};
}

} // namespace

std::optional<Gateway> parseGateway(const std::string& text) {
    return parse(text).gateway;
}

GatewayFault gatewayFault(const std::string& text) {
    return parse(text).fault;
}

std::string gatewayAddress(const Gateway& g) {
    // A colon in the host can only be an IPv6 address, so the brackets that parse removed are put
    // back and the result parses again.
    const bool v6 = g.host.find(':') != std::string::npos;
    return (v6 ? "[" + g.host + "]" : g.host) + ":" + std::to_string(g.port);
}

std::string gatewayText(const Gateway& g) {
    return (g.kind == GatewayKind::Raw ? RawScheme : Rfc2217Scheme) + gatewayAddress(g);
}

std::string comTarget(const ComEntry& entry) {
    return entry.gateway ? gatewayText(*entry.gateway) : entry.path;
}

ComEntry lookupCom(int port, const std::string& deviceDir, const std::string& programDir) {
    const std::string name = comName(port);
    // Each folder is tried only when it is named. Without an entry in either folder, port 1 maps
    // to /dev/ttyS0.
    if (!deviceDir.empty() && hasEntry(fs::path(deviceDir) / name))
        return entryAt(fs::path(deviceDir) / name, ComSource::DeviceDir);
    const fs::path local = fs::path(programDir) / "dev" / name;
    if (!programDir.empty() && hasEntry(local)) return entryAt(local, ComSource::ProgramDir);
    ComEntry legacy;
    legacy.path = "/dev/ttyS" + std::to_string(port - 1);
    return legacy;
}

std::string deviceDirFromEnvironment() {
    const char* dir = std::getenv(DeviceDirVariable);
    // An unset variable gives an empty folder, which lookupCom skips.
    return dir ? dir : "";
}

} // namespace kvr
