// The serial devices present, where a COM number leads, and binding a COM
// number to a device: description lines, routes through real links in a
// temporary program directory, the link that binding writes and the folders
// it refuses.

#include "kvr/app/core/serialdevices.h"
#include "ptylink.h"
#include "support.h"

#include <filesystem>
#include <gtest/gtest.h>
#include <sstream>
#include <sys/stat.h>
#include <unistd.h>

using namespace kvr::app;

namespace {

namespace fs = std::filesystem;

// Separator between the fields of a description line, and between the node and the description in
// a list item.
const std::string Dot = " \xB7 ";

// A catalogue entry for one USB adapter with a fixed maker, model, serial, USB ids and driver;
// only the node and the by-id name vary. The fields run: node, by-id name, maker, model, serial,
// vendor id, product id, driver.
SerialDevice ftdi(const std::string& node = "/dev/ttyUSB0", const std::string& byId = "") {
    return {node, byId, "FTDI", "FT232R USB UART", "A1B2C3", 0x0403, 0x6001, "ftdi_sio"};
}

// One description case: a label for the failure message, the device, and the line expected.
struct DescriptionCase {
    const char* kind;
    SerialDevice device;
    std::string line;
};

// Each case drops one more source. Maker, model and serial; then model and serial alone; then
// vendor and product ids as four lowercase hex digits each (0x067b and 0x2303 give 067b:2303);
// then the driver alone; and an empty line when nothing is known.
TEST(SerialDevices, DescriptionLineOfEachKindOfDevice) {
    const DescriptionCase cases[] = {
        {"USB adapter", ftdi(), "FTDI FT232R USB UART" + Dot + "A1B2C3"},
        {"USB modem without a maker",
         {"/dev/ttyACM0", "", "", "USB Serial", "0001", 0x2341, 0x0043, "cdc_acm"},
         "USB Serial" + Dot + "0001"},
        {"USB ids only", {"/dev/ttyUSB1", "", "", "", "", 0x067b, 0x2303, "pl2303"}, "067b:2303"},
        {"on-board port", {"/dev/ttyS0", "", "", "", "", 0, 0, "serial"}, "serial"},
        {"nothing known", {"/dev/ttyS1", "", "", "", "", 0, 0, ""}, ""},
    };
    for (const auto& c : cases)
        EXPECT_EQ(describeDevice(c.device), c.line) << c.kind;
}

// An empty access record gives node and description alone; a NoPermission record adds the refusal,
// naming the group the record carries.
TEST(SerialDevices, AnItemOfTheListSaysWhenTheUserMayNotOpenTheDevice) {
    EXPECT_EQ(deviceItem(ftdi(), {}),
              "/dev/ttyUSB0" + Dot + "FTDI FT232R USB UART" + Dot + "A1B2C3");
    kvr::DeviceAccess denied{kvr::PortCause::NoPermission, EACCES, "/dev/ttyUSB0", "dialout"};
    EXPECT_EQ(deviceItem(ftdi(), denied), "/dev/ttyUSB0" + Dot + "FTDI FT232R USB UART" + Dot +
                                              "A1B2C3" + Dot +
                                              "PERMESSO NEGATO, L'UTENTE DEVE APPARTENERE AL "
                                              "GRUPPO dialout");
}

// The line starting with ';' and the blank line yield no device, and a CR before LF is dropped.
// Fields split on '|' are trimmed, so " /dev/ttyS0 " becomes /dev/ttyS0. Ids are read as vvvv:pppp
// in hex, and a line holding only the node leaves every other field empty.
TEST(SerialDevices, AFileOfFakeDevicesIsOneDeviceALine) {
    const auto devices = parseDeviceList("; fakes for a picture\r\n"
                                         "/dev/ttyUSB0|/dev/serial/by-id/usb-FTDI|FTDI|FT232R USB "
                                         "UART|A1B2C3|0403:6001|ftdi_sio\r\n"
                                         "\r\n"
                                         " /dev/ttyS0 | | | | | | serial\n"
                                         "/dev/pts/7\n");
    ASSERT_EQ(devices.size(), 3u);
    EXPECT_EQ(devices[0], ftdi("/dev/ttyUSB0", "/dev/serial/by-id/usb-FTDI"));
    EXPECT_EQ(devices[1], (SerialDevice{"/dev/ttyS0", "", "", "", "", 0, 0, "serial"}));
    EXPECT_EQ(devices[2], (SerialDevice{"/dev/pts/7", "", "", "", "", 0, 0, ""}));
}

// A program directory, a device folder fixed from outside and a by-id folder
// of its own; two pseudo-terminals stand for two adapters.
class Routes : public kvr::test::ProgramDirTest {
  protected:
    // Each test gets dev/, outside/ and by-id/ under the program directory, plus one by-id link to
    // the adapter's pseudo-terminal node: the stable name the catalogue knows.
    void SetUp() override {
        ProgramDirTest::SetUp();
        fs::create_directories(dir + "dev");
        fs::create_directories(dir + "outside");
        fs::create_directories(dir + "by-id");
        fs::create_symlink(adapter_.node(), byId());
    }
    // The name in the by-id folder that stands for the adapter.
    std::string byId() const { return dir + "by-id/usb-FTDI_FT232R_USB_UART_A1B2C3-if00-port0"; }
    // Creates entry, relative to the program directory, as a symbolic link whose text is target;
    // the target need not exist.
    void link(const std::string& entry, const std::string& target) {
        fs::create_symlink(target, dir + entry);
    }
    // Routes a COM number, with deviceDir as the folder fixed from outside and a catalogue holding
    // only the adapter, then returns the route's text.
    std::string lineOf(int port, const std::string& deviceDir = "") {
        const ComRoute route = routeOf(port, deviceDir, dir, {ftdi(adapter_.node(), byId())});
        return routeText(route);
    }
    kvr::test::Terminal adapter_; // the FTDI adapter of the catalogue
    kvr::test::Terminal other_;   // a device the catalogue does not know
};

// COM1 and COM4 reach the same node, one through the by-id link and one directly, so both show the
// catalogue description. COM2's node is not in the catalogue and shows alone, and COM3's by-id
// link is dangling. COM200 has no entry, so it falls back to the legacy port one lower,
// /dev/ttyS199, which does not exist here.
TEST_F(Routes, TheLineTellsWhereEachComNumberLeads) {
    link("dev/COM1", byId());
    link("dev/COM2", other_.node());
    link("dev/COM3", dir + "by-id/usb-Prolific_gone-if00-port0");
    link("dev/COM4", adapter_.node());
    const std::string ftdiLine = adapter_.node() + Dot + "FTDI FT232R USB UART" + Dot + "A1B2C3";
    EXPECT_EQ(lineOf(1), ftdiLine) << "bound by its stable name";
    EXPECT_EQ(lineOf(4), ftdiLine) << "bound by its node";
    EXPECT_EQ(lineOf(2), other_.node()) << "a device the catalogue does not know";
    EXPECT_EQ(lineOf(3), dir + "by-id/usb-Prolific_gone-if00-port0: DISPOSITIVO NON PRESENTE")
        << "an adapter that was unplugged";
    EXPECT_EQ(lineOf(200), "/dev/ttyS199: DISPOSITIVO NON PRESENTE\nNESSUN ADATTATORE ASSEGNATO")
        << "no entry: the legacy port";
}

// Something is there, but it is no serial device: the route says what it is,
// in the dialog and in the table of /D alike.
TEST_F(Routes, AComNumberThatLeadsToNoSerialDeviceSaysWhatItIs) {
    // A regular file, a folder, two character devices that are not terminals, and a fifo each
    // stand behind a COM number.
    write("DATA/plain.txt", "x");
    fs::create_directories(dir + "DATA/folder");
    ASSERT_EQ(::mkfifo((dir + "DATA/fifo").c_str(), 0600), 0);
    const struct {
        int port;
        std::string target;
        const char* because;
    } cases[] = {
        {1, dir + "DATA/plain.txt", "NON E' UN DISPOSITIVO SERIALE (FILE)"},
        {2, dir + "DATA/folder", "NON E' UN DISPOSITIVO SERIALE (CARTELLA)"},
        {3, "/dev/null",
         "NON E' UN DISPOSITIVO SERIALE (DISPOSITIVO A CARATTERI, NON UN TERMINALE)"},
        {4, "/dev/zero",
         "NON E' UN DISPOSITIVO SERIALE (DISPOSITIVO A CARATTERI, NON UN TERMINALE)"},
        {5, dir + "DATA/fifo",
         "NON E' UN DISPOSITIVO SERIALE (PIPE, SOCKET O DISPOSITIVO A BLOCCHI)"},
    };
    for (const auto& c : cases)
        link("dev/COM" + std::to_string(c.port), c.target);
    link("dev/COM6", other_.node());
    // A table of six COM numbers, with no catalogue and no folder fixed from outside.
    std::ostringstream out;
    printPortTable(out, {}, "", dir, 6);
    const std::string table = out.str();
    for (const auto& c : cases) {
        const std::string com = "COM" + std::to_string(c.port);
        // The route text is the link target, a newline, then the COM number and the reason.
        EXPECT_EQ(lineOf(c.port), c.target + "\n" + com + ": " + c.because) << c.target;
        // The row is the first that holds the COM name followed by two spaces; its target column
        // and its trailing reason are checked.
        const std::size_t row = table.find(com + "  ");
        const std::string line = table.substr(row, table.find('\n', row) - row);
        EXPECT_NE(line.find("  " + c.target + " "), std::string::npos) << table;
        EXPECT_TRUE(line.ends_with("  " + com + ": " + c.because)) << table;
    }
    EXPECT_EQ(lineOf(6), other_.node()) << "a terminal is a serial device";
    // A route that works gets no "COMn: " reason in its row.
    EXPECT_EQ(table.find("COM6: "), std::string::npos) << table;
}

// The same number is in both folders: the entry from the folder passed as deviceDir is used and
// reported as DeviceDir. A number in neither folder falls back to Legacy.
TEST_F(Routes, AnEntryInTheFolderFixedFromOutsideWins) {
    link("dev/COM1", "/dev/null");
    link("outside/COM1", "/dev/zero");
    const ComRoute route = routeOf(1, dir + "outside", dir, {});
    EXPECT_EQ(route.entry.source, kvr::ComSource::DeviceDir);
    EXPECT_EQ(routeLine(route), "/dev/zero");
    EXPECT_EQ(routeOf(2, dir + "outside", dir, {}).entry.source, kvr::ComSource::Legacy);
}

// bindTarget gives the by-id name when the device has one, else the node; an empty string from
// bindCom means success. After binding, COM1 resolves through the by-id link back to the adapter
// and its description.
TEST_F(Routes, BindingLinksTheComNumberToTheStableNameElseTheNode) {
    EXPECT_EQ(bindCom(dir, 1, bindTarget(ftdi(adapter_.node(), byId()))), "");
    EXPECT_EQ(bindCom(dir, 2, bindTarget(ftdi(other_.node()))), "");
    EXPECT_EQ(fs::read_symlink(dir + "dev/COM1"), byId());
    EXPECT_EQ(fs::read_symlink(dir + "dev/COM2"), other_.node());
    EXPECT_EQ(lineOf(1), adapter_.node() + Dot + "FTDI FT232R USB UART" + Dot + "A1B2C3");
}

// Replacing COM1 must leave COM2 and an unrelated file in dev/ as they were; the sorted listing
// must hold exactly these three names.
TEST_F(Routes, BindingReplacesOnlyThatComNumbersLink) {
    link("dev/COM1", "/dev/zero");
    link("dev/COM2", "/dev/zero");
    write("dev/notes.txt", "kept");
    EXPECT_EQ(bindCom(dir, 1, byId()), "");
    EXPECT_EQ(fs::read_symlink(dir + "dev/COM1"), byId());
    EXPECT_EQ(fs::read_symlink(dir + "dev/COM2"), "/dev/zero");
    std::vector<std::string> names;
    for (const auto& entry : fs::directory_iterator(dir + "dev"))
        names.push_back(entry.path().filename().string());
    std::sort(names.begin(), names.end());
    EXPECT_EQ(names, (std::vector<std::string>{"COM1", "COM2", "notes.txt"}))
        << "no temporary name is left behind";
}

// With dev/ removed, binding creates it before placing the link.
TEST_F(Routes, BindingMakesTheDeviceFolderWhenItIsMissing) {
    fs::remove_all(dir + "dev");
    EXPECT_EQ(bindCom(dir, 3, "/dev/zero"), "");
    EXPECT_EQ(fs::read_symlink(dir + "dev/COM3"), "/dev/zero");
}

// One refusal: a label, the program directory handed to bindCom, and text the message must
// contain.
struct RefusalCase {
    const char* what;
    std::string programDir;
    std::string inMessage;
};

// Three refusals: a file named dev where the folder belongs, a COM1 that is a regular file, and
// /sys/dev, which cannot be written. Each message starts with the refusal prefix and names the
// path; when a reason follows, CR LF separates it from the path.
TEST_F(Routes, BindingRefusesWhatItCannotWriteAndSaysWhy) {
    write("file/dev", "a file where the folder should be");
    write("entry/dev/COM1", "a file that is no link");
    const RefusalCase cases[] = {
        {"device folder is a file", dir + "file/", dir + "file/dev"},
        {"entry is not a link", dir + "entry/",
         dir + "entry/dev/COM1\r\nNON E' UN COLLEGAMENTO, LASCIATO COM'E'"},
        // Not even root may make an entry in /sys/dev.
        {"folder nobody may write", "/sys/", "/sys/dev\r\n"},
    };
    for (const auto& c : cases) {
        const std::string message = bindCom(c.programDir, 1, "/dev/zero");
        EXPECT_EQ(message.rfind("ASSEGNAZIONE NON ESEGUITA: ", 0), 0u) << c.what << ": " << message;
        EXPECT_NE(message.find(c.inMessage), std::string::npos) << c.what << ": " << message;
    }
    // The refused regular file keeps its content.
    EXPECT_EQ(read("entry/dev/COM1"), "a file that is no link");
}

TEST_F(Routes, BindingRefusesAFolderTheUserMayNotWrite) {
    // Root is not stopped by the folder's mode bits, so the refusal cannot be provoked.
    if (::geteuid() == 0) GTEST_SKIP() << "root writes any folder";
    ::chmod((dir + "dev").c_str(), 0555);
    // Write permission is taken away only around this call and given back right after it, before
    // any check.
    const std::string message = bindCom(dir, 1, "/dev/zero");
    ::chmod((dir + "dev").c_str(), 0755);
    // The system's text for the error follows the folder's path after CR LF.
    EXPECT_NE(message.find(dir + "dev\r\nPermission denied"), std::string::npos) << message;
    // symlink_status also sees a dangling link, so this shows that no COM1 entry of any kind was
    // made.
    EXPECT_FALSE(fs::exists(fs::symlink_status(dir + "dev/COM1")));
}

TEST_F(Routes, TheStableNameAndTheDriverAreFoundBesideTheNode) {
    // findById returns the link in the given folder that leads to the node, and an empty string
    // when none does or the folder is missing.
    EXPECT_EQ(findById(adapter_.node(), dir + "by-id"), byId());
    EXPECT_EQ(findById("/dev/zero", dir + "by-id"), "");
    EXPECT_EQ(findById("/dev/zero", dir + "no-such-folder"), "");

    // A USB adapter's tty has the driver; a port of the serial core takes its
    // controller's.
    const std::string sys = dir + "sys/";
    // A fake sysfs: class/tty/<name>/device links to a device folder, and each driver link gives
    // the driver as its last path component.
    fs::create_directories(sys + "devices/usb1/ttyUSB0");
    fs::create_directories(sys + "devices/pnp0/00:01/00:01:0/00:01:0.0");
    fs::create_directories(sys + "class/tty/ttyUSB0");
    fs::create_directories(sys + "class/tty/ttyS0");
    link("sys/class/tty/ttyUSB0/device", sys + "devices/usb1/ttyUSB0");
    link("sys/class/tty/ttyS0/device", sys + "devices/pnp0/00:01/00:01:0/00:01:0.0");
    link("sys/devices/usb1/ttyUSB0/driver", "../../../bus/usb-serial/drivers/ftdi_sio");
    // ttyS0's device and its parent carry the serial-base drivers "port" and "ctrl"; only the
    // grandparent's driver, "serial", is expected, so driverOf walks up past both.
    link("sys/devices/pnp0/00:01/00:01:0/00:01:0.0/driver", "../../bus/serial-base/drivers/port");
    link("sys/devices/pnp0/00:01/00:01:0/driver", "../../bus/serial-base/drivers/ctrl");
    link("sys/devices/pnp0/00:01/driver", "../../bus/pnp/drivers/serial");
    EXPECT_EQ(driverOf("/dev/ttyUSB0", sys + "class/tty"), "ftdi_sio");
    EXPECT_EQ(driverOf("/dev/ttyS0", sys + "class/tty"), "serial");
    // There is no class/tty/ttyS9 entry, so the driver is empty.
    EXPECT_EQ(driverOf("/dev/ttyS9", sys + "class/tty"), "");
}

// Splits on newlines; getline drops each newline and keeps a last line that has none.
std::vector<std::string> linesOf(const std::string& text) {
    std::vector<std::string> lines;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);)
        lines.push_back(line);
    return lines;
}

// Two COM numbers and two catalogue devices give seven lines: the heading, COM1, COM2, one
// unchecked line, the device heading, and one row per device.
TEST_F(Routes, TheTableListsEveryComNumberAndEveryDeviceInColumns) {
    link("dev/COM1", byId());
    std::ostringstream out;
    const std::string node = adapter_.node();
    printPortTable(out, {ftdi(node, byId()), {"/dev/ttyS0", "", "", "", "", 0, 0, "serial"}}, "",
                   dir, 2);
    const auto lines = linesOf(out.str());
    ASSERT_EQ(lines.size(), 7u) << out.str();
    EXPECT_EQ(lines[0], "PORTE COM");
    // A COM row shows the entry path, "->" and the link text, then the route line.
    EXPECT_EQ(lines[1], "COM1  " + dir + "dev/COM1 -> " + byId() + "  " + node + Dot +
                            "FTDI FT232R USB UART" + Dot + "A1B2C3");
    EXPECT_EQ(lines[2].rfind("COM2  /dev/ttyS1  ", 0), 0u) << lines[2];
    // COM2 has no entry, so its legacy port /dev/ttyS1 fills the target column, and its reason
    // starts in the same column as COM1's route line.
    EXPECT_EQ(lines[2].find("/dev/ttyS1: DISPOSITIVO NON PRESENTE"), lines[1].find(node));
    EXPECT_NE(lines[2].find("  NESSUN ADATTATORE ASSEGNATO"), std::string::npos);
    EXPECT_EQ(lines[4], "DISPOSITIVI SERIALI");
    // The node column is as wide as the longest node plus two spaces; "/dev/ttyS0" alone would
    // give 12.
    const std::size_t nodeWidth = std::max(node.size(), std::string("/dev/ttyS0").size()) + 2;
    EXPECT_EQ(lines[5], node + std::string(nodeWidth - node.size(), ' ') + byId() +
                            "  FTDI FT232R USB UART" + Dot + "A1B2C3  0403:6001  ftdi_sio");
    // ttyS0 has no by-id name, so that field shows "-".
    EXPECT_EQ(lines[6].rfind("/dev/ttyS0" + std::string(nodeWidth - 10, ' ') + "-  ", 0), 0u)
        << "an empty field shows as -";
    // ttyS0's ids column holds "-" padded to the width of 0403:6001, with its driver after it. Its
    // description falls back to the driver and starts where the adapter's description does.
    EXPECT_EQ(lines[6].find("  -          serial"), lines[5].find("  0403:6001"));
    EXPECT_EQ(lines[6].find("  serial"), lines[5].find("  FTDI FT232R"));
}

// A link whose text names a gateway in a form that cannot be used says what
// is wrong with it, in the dialog's line and in the table of /D, instead of
// a device that is not present.
TEST_F(Routes, AMalformedGatewayAddressIsNamedWithWhatIsWrong) {
    // Each case pairs a link text with the fault gatewayFault should report and the reason shown.
    const struct {
        std::string text;
        kvr::GatewayFault fault;
        const char* because;
    } cases[] = {
        {"tcp://gw1", kvr::GatewayFault::NoPort, "MANCA LA PORTA (HOST:PORTA)"},
        {"rfc2217://gw1:", kvr::GatewayFault::NoPort, "MANCA LA PORTA (HOST:PORTA)"},
        {"tcp://[fe80::1]", kvr::GatewayFault::NoPort, "MANCA LA PORTA (HOST:PORTA)"},
        {"tcp://gw1:0", kvr::GatewayFault::BadPort, "PORTA NON VALIDA, AMMESSA DA 1 A 65535"},
        {"rfc2217://gw1:70000", kvr::GatewayFault::BadPort,
         "PORTA NON VALIDA, AMMESSA DA 1 A 65535"},
        {"tcp://gw1:40x1", kvr::GatewayFault::BadPort, "PORTA NON VALIDA, AMMESSA DA 1 A 65535"},
        {"tcp://gw1:4001 ", kvr::GatewayFault::BadPort, "PORTA NON VALIDA, AMMESSA DA 1 A 65535"},
        {"tcp://:4001", kvr::GatewayFault::NoHost, "MANCA L'HOST (HOST:PORTA)"},
        {"tcp://gw 1:4001", kvr::GatewayFault::BadHost, "HOST CON SPAZI O CARATTERI NON AMMESSI"},
        {"rfc2217:// gw1:4001", kvr::GatewayFault::BadHost,
         "HOST CON SPAZI O CARATTERI NON AMMESSI"},
    };
    // Each case gets its own COM number, counting up from 1, so the links do not collide.
    int port = 1;
    for (const auto& c : cases) {
        EXPECT_EQ(kvr::gatewayFault(c.text), c.fault) << c.text;
        // parseGateway must refuse every faulty text.
        EXPECT_FALSE(kvr::parseGateway(c.text)) << c.text;
        link("dev/COM" + std::to_string(port), c.text);
        // No folder is fixed from outside, so the link comes from the program's dev folder.
        const ComRoute route = routeOf(port, "", dir, {});
        EXPECT_EQ(route.entry.gatewayFault, c.fault) << c.text;
        EXPECT_EQ(routeText(route),
                  "INDIRIZZO DEL GATEWAY NON VALIDO: " + c.text + " (" + c.because + ")");
        ++port;
    }
    // No fault for a host with a valid port, a bracketed IPv6 host with port 1, a device path, or
    // a text without "//".
    for (const char* good : {"tcp://gw1:4001", "rfc2217://[fe80::1]:1", "/dev/ttyUSB0", "tcp:/x"})
        EXPECT_EQ(kvr::gatewayFault(good), kvr::GatewayFault::None) << good;
}

// Whatever a link's text or a device's name holds, each COM number and each
// device stays one line of the table, its printable text unchanged.
TEST_F(Routes, TheTableEscapesEveryControlCharacter) {
    // Link texts and a model holding newline, CR, escape, tab and DEL bytes.
    link("dev/COM1", "/dev/tty\nCOM9  fake\r\x1b[2J");
    link("dev/COM2", "tcp://gw1\n:4001");
    SerialDevice odd = ftdi("/dev/ttyUSB7");
    odd.model = "FT232R\tUART\x7f";
    std::ostringstream out;
    printPortTable(out, {odd}, "", dir, 2);
    const auto lines = linesOf(out.str());
    // The table still has six lines despite the embedded newlines: the heading, two COM rows, one
    // unchecked line, the device heading, and one device row.
    ASSERT_EQ(lines.size(), 6u) << out.str();
    // Each control byte is written as \x plus two uppercase hex digits (a newline as \x0A), and
    // the printable text around it is kept as it was.
    EXPECT_NE(lines[1].find(dir + "dev/COM1 -> /dev/tty\\x0ACOM9  fake\\x0D\\x1B[2J"),
              std::string::npos)
        << lines[1];
    EXPECT_NE(lines[2].find("INDIRIZZO DEL GATEWAY NON VALIDO: tcp://gw1\\x0A:4001"),
              std::string::npos)
        << lines[2];
    // DEL (0x7F) is escaped too, though it is not below 0x20.
    EXPECT_NE(lines[5].find("FTDI FT232R\\x09UART\\x7F" + Dot + "A1B2C3"), std::string::npos)
        << lines[5];
    // No byte below 0x20 other than newline reaches the output.
    for (char c : out.str())
        EXPECT_TRUE(c == '\n' || static_cast<unsigned char>(c) >= 0x20) << int(c);
}

} // namespace
