#pragma once

// The serial devices present, where each COM number leads, and the binding of
// a COM number to a device: the link <program directory>/dev/COMn to the
// device's stable name under /dev/serial/by-id (the node itself when it has
// none). The catalogue of devices is an interface: the program asks the
// system through Qt Serial Port (app/shell), tests give a fixed set.
//
// Texts are Latin-1, as everywhere in the program.
//
// Threads: GUI thread only (the catalogues keep no shared state).

#include "kvr/comdevice.h"
#include "kvr/portaccess.h"

#include <cstdint>
#include <optional>
#include <ostream>
#include <string>
#include <string_view>
#include <vector>

namespace kvr::app {

struct SerialDevice {
    std::string node; // "/dev/ttyUSB0"
    std::string byId; // "/dev/serial/by-id/usb-...", empty when it has none
    std::string maker;
    std::string model;
    std::string serialNumber;
    std::uint16_t vendorId = 0; // 0: not known
    std::uint16_t productId = 0;
    std::string driver; // kernel driver ("ftdi_sio", "serial8250"), empty when not known

    bool operator==(const SerialDevice&) const = default;
};

class DeviceCatalogue {
  public:
    virtual ~DeviceCatalogue() = default;
    // The serial devices present now.
    virtual std::vector<SerialDevice> devices() const = 0;
};

// A fixed set of devices, which the owner may change.
class FixedCatalogue final : public DeviceCatalogue {
  public:
    explicit FixedCatalogue(std::vector<SerialDevice> devices = {})
        : devices_(std::move(devices)) {}
    std::vector<SerialDevice> devices() const override { return devices_; }
    void set(std::vector<SerialDevice> devices) { devices_ = std::move(devices); }

  private:
    std::vector<SerialDevice> devices_;
};

// The devices listed in a file, read again at each call: for tests and
// pictures of the program with adapters that are not there. One device a
// line, fields separated by '|':
//   node|by-id path|maker|model|serial number|vendor:product (hex)|driver
// Empty lines and lines starting with ';' are skipped; missing fields are empty.
class FileCatalogue final : public DeviceCatalogue {
  public:
    explicit FileCatalogue(std::string path) : path_(std::move(path)) {}
    std::vector<SerialDevice> devices() const override;

  private:
    std::string path_;
};
std::vector<SerialDevice> parseDeviceList(std::string_view text);

// The environment variable that names such a file in place of the system's
// devices (tests and pictures only).
inline constexpr const char* FakeDevicesVariable = "KVR630_FAKE_SERIAL_DEVICES";

// What the system knows of a device: "FTDI FT232R USB UART · A1B2C3"; the
// vendor and product id when it names no maker or model, else the driver.
std::string describeDevice(const SerialDevice& device);
// A device as the drop-down of the port setup lists it: the node, its
// description and, when this user may not open it, why.
std::string deviceItem(const SerialDevice& device, const DeviceAccess& access);
// What a binding links to: the stable name, else the node.
std::string bindTarget(const SerialDevice& device);

// The entry of byIdDir that leads to node, empty when there is none.
std::string findById(const std::string& node, const std::string& byIdDir = "/dev/serial/by-id");
// The kernel driver of a tty node, from the sysfs link of its device.
std::string driverOf(const std::string& node, const std::string& ttyClassDir = "/sys/class/tty");

// Where COMn leads now.
struct ComRoute {
    int port = 0;
    ComEntry entry;
    std::string linkTarget;             // what the entry's link names, empty when it is no link
    DeviceAccess access;                // of the entry
    std::optional<SerialDevice> device; // the catalogue's device it reaches
};
ComRoute routeOf(int port, const std::string& deviceDir, const std::string& programDir,
                 const std::vector<SerialDevice>& devices);
// "/dev/ttyUSB0 · FTDI FT232R USB UART · A1B2C3", or where it should lead and
// that the device is not present.
std::string routeLine(const ComRoute& route);
// What else the operator needs to know: no permission (and the group that
// gives it), that it leads to no serial device (a file, a folder, a device
// that is no terminal), or that no adapter is bound. Empty when nothing.
std::string routeNote(const ComRoute& route);
// A gateway address that cannot be used, with what is wrong:
// "GATEWAY ADDRESS NOT VALID: tcp://gw1 (NO PORT (HOST:PORT))". Control
// characters of the address are escaped.
std::string gatewayFaultText(const std::string& address, GatewayFault fault);
// The route line and its note for the dialog, one under the other.
std::string routeText(const ComRoute& route);

// Makes <programDir>/dev/COM<port> a symbolic link to target, replacing an
// older link of that COM number and nothing else (the new link is made under
// a temporary name and renamed over the old one). Empty on success, else the
// message for the operator: a folder that cannot be written, or an entry
// that is not a link (left as it is).
std::string bindCom(const std::string& programDir, int port, const std::string& target);

// The table of the COM numbers 1 to ports and of the devices, for standard
// output. Control characters of a link's text or a device's name are
// escaped, so that every entry stays on its own line.
void printPortTable(std::ostream& out, const std::vector<SerialDevice>& devices,
                    const std::string& deviceDir, const std::string& programDir, int ports = 8);

} // namespace kvr::app
