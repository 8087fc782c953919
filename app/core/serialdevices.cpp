/*
 * Reads a catalogue of serial devices from a text list with bar-separated fields, turns devices
 * into short display strings, and works out where each numbered COM entry leads. routeOf looks up
 * an entry, reads its link, probes the path and picks the first catalogued device it reaches.
 * routeLine, routeNote and routeText turn that ComRoute into text, and printPortTable lays ports
 * and devices out as two column tables. bindCom points a COM entry at a target by building a
 * symlink under a temporary name and renaming it over the entry.
 */
#include "kvr/app/core/serialdevices.h"

#include "kvr/app/texts.h"
#include "kvr/controltext.h"
#include "kvr/textfile.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <system_error>
#include <unistd.h>

namespace kvr::app {

namespace {

namespace fs = std::filesystem;

constexpr const char* Dot = " \xB7 "; // a middle dot in Latin-1

// Empty parts are skipped entirely, so separators never double: joined({"a", "", "b"}, " ") gives
// "a b", and all-empty input gives "".
std::string joined(const std::vector<std::string>& parts, const std::string& between) {
    std::string line;
    for (const std::string& part : parts) {
        if (part.empty()) continue;
        if (!line.empty()) line += between;
        line += part;
    }
    return line;
}

// Strips spaces, tabs and CRs at both ends, so " ab\t" gives "ab". A string made only of those
// gives an empty string.
std::string trimmed(std::string_view s) {
    const auto first = s.find_first_not_of(" \t\r");
    if (first == std::string_view::npos) return {};
    return std::string(s.substr(first, s.find_last_not_of(" \t\r") - first + 1));
}

// Every bar starts a new field, so "a||b" gives "a", "" and "b", and "a|" gives "a" and "". Each
// field is trimmed.
std::vector<std::string> splitBars(std::string_view line) {
    std::vector<std::string> fields;
    std::size_t start = 0;
    for (;;) {
        const std::size_t bar = line.find('|', start);
        // On the last field bar is npos, so the length passed is larger than what remains, and
        // substr clamps it to the end of the line.
        fields.push_back(trimmed(line.substr(start, bar - start)));
        if (bar == std::string_view::npos) return fields;
        start = bar + 1;
    }
}

// strtoul stops at the first non-hex character and yields 0 for text with no leading hex digits.
// The mask keeps the low 16 bits, so "12345" gives 0x2345.
std::uint16_t hexId(const std::string& text) {
    return static_cast<std::uint16_t>(std::strtoul(text.c_str(), nullptr, 16) & 0xFFFF);
}

// Both ids zero is taken as unknown and gives an empty string. Otherwise the buffer of 10 holds
// the nine characters of "vvvv:pppp" plus the terminator.
std::string idPair(const SerialDevice& d) {
    if (d.vendorId == 0 && d.productId == 0) return {};
    char text[10];
    std::snprintf(text, sizeof text, "%04x:%04x", d.vendorId, d.productId);
    return text;
}

// The file a path finally names, or the path itself when it names nothing.
std::string realOrSelf(const std::string& path) {
    // realpath with a null buffer allocates its result with malloc, so the result is copied and
    // then freed.
    if (char* real = ::realpath(path.c_str(), nullptr)) {
        std::string resolved = real;
        std::free(real);
        return resolved;
    }
    return path;
}

// Gives the link text exactly as stored, not resolved. It is empty when the path is not a link or
// cannot be read.
std::string linkOf(const std::string& path) {
    std::error_code ec;
    const fs::path target = fs::read_symlink(path, ec);
    return ec ? std::string() : target.string();
}

// When the probe found something at the route's path, its resolved target is compared with the
// device node's resolved path. When nothing is present, for example with a dangling link, the link
// text is compared literally with byId or the node, because nothing can be resolved.
bool reaches(const ComRoute& route, const SerialDevice& d) {
    if (route.access.cause != PortCause::NotPresent)
        return route.access.target == realOrSelf(d.node);
    return !route.linkTarget.empty() && (route.linkTarget == d.byId || route.linkTarget == d.node);
}

std::string bindFailure(const std::string& path, const std::string& reason) {
    return text("COM_BIND_FAILED") + ": " + path + "\r\n" + reason;
}

// Gives text only for NoPermission. An empty group is dropped by joined, so no trailing blank is
// left.
std::string permissionText(const DeviceAccess& access) {
    if (access.cause != PortCause::NoPermission) return {};
    return joined({text("PORT_NO_PERMISSION"), access.group}, " ");
}

// Columns two blanks apart; an empty field shows as "-", except in the last
// column, which holds remarks.
void printColumns(std::ostream& out, std::vector<std::vector<std::string>> rows) {
    // Cells are escaped before widths are measured, so the padding matches what is printed.
    for (auto& row : rows)
        for (std::string& cell : row)
            cell = escapeControls(cell, LineBreaks::Escape);
    std::vector<std::size_t> widths;
    for (const auto& row : rows)
        for (std::size_t i = 0; i < row.size(); ++i) {
            // Rows may have different lengths; widths grows to the longest row.
            if (widths.size() <= i) widths.push_back(0);
            widths[i] = std::max(widths[i], row[i].size());
        }
    for (const auto& row : rows) {
        std::string line;
        for (std::size_t i = 0; i < row.size(); ++i) {
            const bool last = i + 1 == row.size();
            // An empty last cell stays empty, so the trailing trim below removes its padding
            // entirely.
            const std::string cell = row[i].empty() && !last ? "-" : row[i];
            line += cell;
            // Pads to the column width plus two blanks. For an empty column of width 0 the "-"
            // still gets one blank (0 + 2 - 1).
            if (i + 1 < row.size()) line += std::string(widths[i] + 2 - cell.size(), ' ');
        }
        // Trailing blanks are cut. A line of only blanks gives npos + 1, which is 0, so an empty
        // line is printed.
        out << line.substr(0, line.find_last_not_of(' ') + 1) << "\n";
    }
}

} // namespace

// Each line that is not blank and does not start with ';' is one device. Missing fields are filled
// empty and extra fields are dropped by resize(7). The sixth field holds hex ids split at the
// colon: "0403:6001" gives 0x0403 and 0x6001. Without a colon both ids stay 0.
std::vector<SerialDevice> parseDeviceList(std::string_view text) {
    std::vector<SerialDevice> devices;
    for (const std::string& raw : splitLines(text)) {
        const std::string line = trimmed(raw);
        if (line.empty() || line[0] == ';') continue;
        std::vector<std::string> f = splitBars(line);
        f.resize(7);
        SerialDevice d{f[0], f[1], f[2], f[3], f[4], 0, 0, f[6]};
        const std::size_t colon = f[5].find(':');
        if (colon != std::string::npos) {
            d.vendorId = hexId(f[5].substr(0, colon));
            d.productId = hexId(f[5].substr(colon + 1));
        }
        devices.push_back(std::move(d));
    }
    return devices;
}

// An unreadable file gives an empty list, just like an empty one.
std::vector<SerialDevice> FileCatalogue::devices() const {
    const std::optional<std::string> bytes = readFileBytes(path_);
    return bytes ? parseDeviceList(*bytes) : std::vector<SerialDevice>{};
}

// The head falls back from maker and model, to the id pair, to the driver. The serial number
// follows after Dot. With no maker or model, ids 0403:6001 and serial "A1", the result is
// "0403:6001", Dot, then "A1".
std::string describeDevice(const SerialDevice& d) {
    std::string head = joined({d.maker, d.model}, " ");
    if (head.empty()) head = idPair(d);
    if (head.empty()) head = d.driver;
    return joined({head, d.serialNumber}, Dot);
}

std::string deviceItem(const SerialDevice& device, const DeviceAccess& access) {
    return joined({device.node, describeDevice(device), permissionText(access)}, Dot);
}

// Uses byId when it is known, otherwise the node.
std::string bindTarget(const SerialDevice& device) {
    return device.byId.empty() ? device.node : device.byId;
}

// Matches on resolved paths and returns the first entry that resolves to the same file as node.
// Directory order is unspecified. An unreadable directory sets ec and yields no entries, so the
// result is empty.
std::string findById(const std::string& node, const std::string& byIdDir) {
    std::error_code ec;
    const std::string real = realOrSelf(node);
    for (const auto& entry : fs::directory_iterator(byIdDir, ec))
        if (realOrSelf(entry.path().string()) == real) return entry.path().string();
    return {};
}

// The driver of the device or of the nearest parent that has one; the ports
// of the kernel's serial core ("serial-base" bus) stand for the driver of the
// controller above them.
std::string driverOf(const std::string& node, const std::string& ttyClassDir) {
    // If canonical fails, for example because the class entry is missing, ec is set, the loop does
    // not run and the result is empty.
    std::error_code ec;
    fs::path device =
        fs::canonical(fs::path(ttyClassDir) / fs::path(node).filename() / "device", ec);
    // Climbs at most four levels and stops at the root, where has_relative_path is false.
    for (int level = 0; !ec && level < 4 && device.has_relative_path(); ++level) {
        const std::string driver = linkOf((device / "driver").string());
        // The driver name is the last component of the driver link's target.
        if (!driver.empty() && driver.find("/serial-base/") == std::string::npos)
            return fs::path(driver).filename().string();
        device = device.parent_path();
    }
    return {};
}

ComRoute routeOf(int port, const std::string& deviceDir, const std::string& programDir,
                 const std::vector<SerialDevice>& devices) {
    ComRoute route;
    route.port = port;
    route.entry = lookupCom(port, deviceDir, programDir);
    // The link is read before the gateway check, so gateway entries also carry their link text.
    route.linkTarget = linkOf(route.entry.path);
    // Nothing of the machine's to probe.
    if (route.entry.gateway || route.entry.gatewayFault != GatewayFault::None) return route;
    route.access = probeDevice(route.entry.path);
    // The first device that matches wins. If none matches, route.device stays unset.
    for (const SerialDevice& d : devices)
        if (reaches(route, d)) {
            route.device = d;
            break;
        }
    return route;
}

std::string gatewayFaultText(const std::string& address, GatewayFault fault) {
    // BadHost and any fault without its own case keep this default key. None gives an empty
    // string.
    const char* key = "GATEWAY_BAD_HOST";
    switch (fault) {
    case GatewayFault::None: return {};
    case GatewayFault::NoPort: key = "GATEWAY_NO_PORT"; break;
    case GatewayFault::BadPort: key = "GATEWAY_BAD_PORT"; break;
    case GatewayFault::NoHost: key = "GATEWAY_NO_HOST"; break;
    case GatewayFault::BadHost: break;
    }
    return text("GATEWAY_ADDRESS_INVALID") + ": " + escapeControls(address, LineBreaks::Escape) +
           " (" + text(key) + ")";
}

// Order of precedence: a gateway fault, then a gateway, then a missing port, then the probed
// target with its device description.
std::string routeLine(const ComRoute& route) {
    if (route.entry.gatewayFault != GatewayFault::None)
        return gatewayFaultText(route.entry.badGateway, route.entry.gatewayFault);
    if (const auto& g = route.entry.gateway)
        return text("COM_GATEWAY") + " " + gatewayAddress(*g) +
               (g->kind == GatewayKind::Rfc2217 ? " (RFC 2217)" : " (TCP)");
    if (route.access.cause == PortCause::NotPresent) {
        // For a dangling link, shows where the link points rather than the entry itself.
        const std::string& where = route.linkTarget.empty() ? route.entry.path : route.linkTarget;
        return where + ": " + text("PORT_NOT_PRESENT");
    }
    return joined({route.access.target, route.device ? describeDevice(*route.device) : ""}, Dot);
}

std::string routeNote(const ComRoute& route) {
    // A missing device is said on the route line; a file, a folder or
    // /dev/zero in its place is there but no port.
    if (route.access.cause != PortCause::None && route.access.cause != PortCause::NotPresent)
        return portCauseText(route.port, route.access.cause, route.access.group);
    // Legacy entries get the COM_NOT_BOUND note only when no port cause was reported.
    if (route.entry.source == ComSource::Legacy) return text("COM_NOT_BOUND");
    return {};
}

std::string routeText(const ComRoute& route) {
    // The note goes on a second line and is left out when it is empty.
    return joined({routeLine(route), routeNote(route)}, "\n");
}

// Returns an empty string on success and an error text otherwise.
std::string bindCom(const std::string& programDir, int port, const std::string& target) {
    const fs::path dir = fs::path(programDir) / "dev";
    const fs::path entry = dir / comName(port);
    std::error_code ec;
    fs::create_directories(dir, ec);
    if (ec) return bindFailure(dir.string(), ec.message());
    // symlink_status inspects the entry itself, so an existing regular file or folder there is
    // refused rather than replaced.
    const fs::file_status old = fs::symlink_status(entry, ec);
    if (fs::exists(old) && !fs::is_symlink(old))
        return bindFailure(entry.string(), text("COM_NOT_A_LINK"));
    // The pid in the temporary name keeps concurrent processes apart, and the unlink clears a
    // leftover from an earlier attempt.
    const fs::path temp = dir / ("." + comName(port) + "." + std::to_string(::getpid()) + ".new");
    ::unlink(temp.c_str());
    if (::symlink(target.c_str(), temp.c_str()) != 0)
        return bindFailure(dir.string(), errorText(errno));
    // rename replaces an existing link in one step, so the entry is either the old link or the new
    // one.
    if (::rename(temp.c_str(), entry.c_str()) != 0) {
        // errno is saved because the cleanup unlink may overwrite it.
        const int err = errno;
        ::unlink(temp.c_str());
        return bindFailure(entry.string(), errorText(err));
    }
    return {};
}

void printPortTable(std::ostream& out, const std::vector<SerialDevice>& devices,
                    const std::string& deviceDir, const std::string& programDir, int ports) {
    std::vector<std::vector<std::string>> rows;
    // A port count of zero or less prints the header with no rows.
    for (int port = 1; port <= ports; ++port) {
        const ComRoute route = routeOf(port, deviceDir, programDir, devices);
        // When the entry is a link, the column shows "path -> target".
        const std::string entry = route.linkTarget.empty()
                                      ? route.entry.path
                                      : route.entry.path + " -> " + route.linkTarget;
        rows.push_back({comName(port), entry, routeLine(route), routeNote(route)});
    }
    out << text("LIST_COM_PORTS") << "\n";
    printColumns(out, rows);
    rows.clear();
    for (const SerialDevice& d : devices)
        rows.push_back({d.node, d.byId, describeDevice(d), idPair(d), d.driver,
                        permissionText(probeDevice(d.node))});
    out << "\n" << text("LIST_SERIAL_DEVICES") << "\n";
    // With no devices the message is printed, and printColumns then prints nothing for the empty
    // rows.
    if (rows.empty()) out << text("LIST_NO_DEVICES") << "\n";
    printColumns(out, rows);
}

} // namespace kvr::app
