// Why a port cannot be used: errno and the device itself to a cause, and the
// cause to the operator's text.

#include "kvr/app/texts.h"
#include "kvr/portaccess.h"

#include <cerrno>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

namespace fs = std::filesystem;
using kvr::PortCause;

// Checks how a port failure is explained. causeOfOpenError and causeOfTransferError turn an errno,
// optionally with the DeviceKind found at the path, into a PortCause. probeDevice, kindAt and
// kindOfOpened inspect real paths, and portCauseText turns a cause into the operator's message.
// The fixture gives each probe test a fresh folder of files, links, a FIFO and a link to a
// pseudo-terminal, so each path can be checked by kind, by probe and once opened. ErrnoCase pairs
// one errno with its expected cause on open and on transfer.
struct ErrnoCase {
    int err;
    PortCause open;
    PortCause transfer;
};

TEST(PortAccess, ErrnoGivesTheCause) {
    // The same errno can mean different things on each side: ENOENT on open is NotPresent but only
    // Failed during a transfer, while ENODEV and ENXIO read as Lost during a transfer. Zero maps
    // to None on both sides, and an errno with no case of its own, such as ENOMEM, falls to
    // Failed.
    const ErrnoCase cases[] = {
        {0, PortCause::None, PortCause::None},
        {ENOENT, PortCause::NotPresent, PortCause::Failed},
        {ENODEV, PortCause::NotPresent, PortCause::Lost},
        {ENXIO, PortCause::NotPresent, PortCause::Lost},
        {ELOOP, PortCause::NotPresent, PortCause::Failed},
        {EBUSY, PortCause::Busy, PortCause::Failed},
        {EWOULDBLOCK, PortCause::Busy, PortCause::Failed},
        {EACCES, PortCause::NoPermission, PortCause::Failed},
        {EPERM, PortCause::NoPermission, PortCause::Failed},
        {EINVAL, PortCause::SettingsRefused, PortCause::Failed},
        {EIO, PortCause::Lost, PortCause::Lost},
        {ENOMEM, PortCause::Failed, PortCause::Failed},
    };
    for (const ErrnoCase& c : cases) {
        EXPECT_EQ(kvr::causeOfOpenError(c.err), c.open) << "open, errno " << c.err;
        EXPECT_EQ(kvr::causeOfTransferError(c.err), c.transfer) << "transfer, errno " << c.err;
    }
}

// What the path leads to wins over the errno of the open: a regular file the
// user may not write is still no port, and permission would not help.
TEST(PortAccess, AKindThatIsNoSerialDeviceNamesTheCause) {
    using kvr::DeviceKind;
    // Only Terminal and Unknown leave the decision to the errno. Terminal with EACCES gives
    // NoPermission and Unknown with ENOENT gives NotPresent, but Unknown with EISDIR, which has no
    // mapping, gives Failed. The other kinds name their own NotSerial cause whatever the errno,
    // even EACCES on a regular file.
    const struct {
        DeviceKind kind;
        int err;
        PortCause cause;
    } cases[] = {
        {DeviceKind::RegularFile, ENOTTY, PortCause::NotSerialFile},
        {DeviceKind::RegularFile, EACCES, PortCause::NotSerialFile},
        {DeviceKind::Folder, EISDIR, PortCause::NotSerialFolder},
        {DeviceKind::NotTerminal, ENOTTY, PortCause::NotSerialDevice},
        {DeviceKind::Other, ENOTTY, PortCause::NotSerialOther},
        {DeviceKind::Terminal, EACCES, PortCause::NoPermission},
        {DeviceKind::Terminal, EBUSY, PortCause::Busy},
        {DeviceKind::Unknown, ENOENT, PortCause::NotPresent},
        {DeviceKind::Unknown, EISDIR, PortCause::Failed},
    };
    for (const auto& c : cases)
        EXPECT_EQ(kvr::causeOfOpenError(c.err, c.kind), c.cause)
            << "kind " << static_cast<int>(c.kind) << ", errno " << c.err;
}

struct TextCase {
    PortCause cause;
    const char* group;
    const char* text;
};

TEST(PortAccess, TheTextNamesThePortAndTheCause) {
    // A null table makes portCauseText use its built-in texts, which the expected strings below
    // spell out, so the result does not depend on a table installed elsewhere.
    kvr::app::useStringTable(nullptr);
    // Port number 1 becomes the prefix "COM1: ". None yields an empty string, and the group
    // argument appears in the text only for NoPermission.
    const TextCase cases[] = {
        {PortCause::None, "", ""},
        {PortCause::NotPresent, "", "COM1: DISPOSITIVO NON PRESENTE"},
        {PortCause::Busy, "", "COM1: OCCUPATA, IN USO DA UN ALTRO PROGRAMMA"},
        {PortCause::NoPermission, "dialout",
         "COM1: PERMESSO NEGATO, L'UTENTE DEVE APPARTENERE AL GRUPPO dialout"},
        {PortCause::Lost, "", "COM1: DISPOSITIVO SCOLLEGATO"},
        {PortCause::SettingsRefused, "", "COM1: IMPOSTAZIONI DI LINEA RIFIUTATE"},
        {PortCause::Failed, "", "COM1: ERRORE DELLA PORTA"},
        {PortCause::NotSerialFile, "", "COM1: NON E' UN DISPOSITIVO SERIALE (FILE)"},
        {PortCause::NotSerialFolder, "", "COM1: NON E' UN DISPOSITIVO SERIALE (CARTELLA)"},
        {PortCause::NotSerialDevice, "",
         "COM1: NON E' UN DISPOSITIVO SERIALE (DISPOSITIVO A CARATTERI, NON UN TERMINALE)"},
        {PortCause::NotSerialOther, "",
         "COM1: NON E' UN DISPOSITIVO SERIALE (PIPE, SOCKET O DISPOSITIVO A BLOCCHI)"},
    };
    for (const TextCase& c : cases)
        EXPECT_EQ(kvr::app::portCauseText(1, c.cause, c.group), c.text);
}

// Each test gets its own folder under the temporary directory, named with the process id so
// separate processes do not share it. TearDown removes the folder with everything inside it.
class ProbeDevice : public ::testing::Test {
  protected:
    void SetUp() override {
        dir_ = fs::temp_directory_path() / ("kvr_probe_" + std::to_string(::getpid()));
        fs::create_directories(dir_);
    }
    void TearDown() override { fs::remove_all(dir_); }
    fs::path dir_;
};

TEST_F(ProbeDevice, TellsWhatIsThere) {
    // COM1 links to a name that is never created, so the link dangles.
    fs::create_symlink(dir_ / "gone", dir_ / "COM1");
    std::ofstream(dir_ / "plain") << "x";
    fs::create_symlink("/dev/null", dir_ / "COM2");

    // The probe follows the link, finds nothing, and reports NotPresent together with the ENOENT
    // it met.
    const kvr::DeviceAccess dangling = kvr::probeDevice((dir_ / "COM1").string());
    EXPECT_EQ(dangling.cause, PortCause::NotPresent);
    EXPECT_EQ(dangling.err, ENOENT);

    EXPECT_EQ(kvr::probeDevice((dir_ / "plain").string()).cause, PortCause::NotSerialFile)
        << "a file that is not a device";

    // Through the COM2 link the probe records the resolved target and a group name, which must
    // equal what groupName gives for the group id that owns /dev/null.
    const kvr::DeviceAccess null = kvr::probeDevice((dir_ / "COM2").string());
    EXPECT_EQ(null.cause, PortCause::NotSerialDevice);
    EXPECT_EQ(null.target, "/dev/null");
    struct stat st {};
    ASSERT_EQ(::stat("/dev/null", &st), 0);
    EXPECT_EQ(null.group, kvr::groupName(st.st_gid));
}

// Without opening anything, and as the serial library finds it on opening.
TEST_F(ProbeDevice, TellsASerialDeviceFromWhatIsNone) {
    // A pseudo-terminal pair gives a real terminal device without serial hardware. grantpt and
    // unlockpt make the slave usable and ptsname gives its path. The master stays open until the
    // end so the slave remains available throughout the loop.
    const int master = ::posix_openpt(O_RDWR | O_NOCTTY);
    ASSERT_GE(master, 0);
    ASSERT_EQ(::grantpt(master), 0);
    ASSERT_EQ(::unlockpt(master), 0);
    const std::string terminal = ::ptsname(master);
    std::ofstream(dir_ / "plain") << "x";
    fs::create_directory(dir_ / "folder");
    ASSERT_EQ(::mkfifo((dir_ / "fifo").c_str(), 0600), 0);
    fs::create_symlink(terminal, dir_ / "COM1");

    using kvr::DeviceKind;
    const struct {
        std::string path;
        DeviceKind kind;
        PortCause cause;
    } cases[] = {
        {(dir_ / "plain").string(), DeviceKind::RegularFile, PortCause::NotSerialFile},
        {(dir_ / "folder").string(), DeviceKind::Folder, PortCause::NotSerialFolder},
        {"/dev/null", DeviceKind::NotTerminal, PortCause::NotSerialDevice},
        {"/dev/zero", DeviceKind::NotTerminal, PortCause::NotSerialDevice},
        {(dir_ / "fifo").string(), DeviceKind::Other, PortCause::NotSerialOther},
        {(dir_ / "COM1").string(), DeviceKind::Terminal, PortCause::None},
        {(dir_ / "missing").string(), DeviceKind::Unknown, PortCause::NotPresent},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(kvr::kindAt(c.path), c.kind) << c.path;
        EXPECT_EQ(kvr::probeDevice(c.path).cause, c.cause) << c.path;
        // A non-blocking, read-only open lets the FIFO open without a writer. O_NOCTTY keeps the
        // terminal from becoming this process's controlling terminal.
        const int fd = ::open(c.path.c_str(), O_RDONLY | O_NONBLOCK | O_NOCTTY);
        // The missing path cannot be opened, so only kindAt and probeDevice are checked for it.
        if (fd < 0) continue;
        EXPECT_EQ(kvr::kindOfOpened(fd), c.kind) << c.path << ", opened";
        ::close(fd);
    }
    ::close(master);
}

} // namespace
