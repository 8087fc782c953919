// Why a port cannot be used: errno and the device itself to a cause, and the
// cause to the operator's text.

#include "kvr/app/texts.h"
#include "kvr/portaccess.h"

#include <cerrno>
#include <filesystem>
#include <fstream>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

namespace fs = std::filesystem;
using kvr::PortCause;

struct ErrnoCase {
    int err;
    PortCause open;
    PortCause transfer;
};

TEST(PortAccess, ErrnoGivesTheCause) {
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

struct TextCase {
    PortCause cause;
    const char* group;
    const char* text;
};

TEST(PortAccess, TheTextNamesThePortAndTheCause) {
    kvr::app::useStringTable(nullptr);
    const TextCase cases[] = {
        {PortCause::None, "", ""},
        {PortCause::NotPresent, "", "COM1: DISPOSITIVO NON PRESENTE"},
        {PortCause::Busy, "", "COM1: OCCUPATA, IN USO DA UN ALTRO PROGRAMMA"},
        {PortCause::NoPermission, "dialout",
         "COM1: PERMESSO NEGATO, L'UTENTE DEVE APPARTENERE AL GRUPPO dialout"},
        {PortCause::Lost, "", "COM1: DISPOSITIVO SCOLLEGATO"},
        {PortCause::SettingsRefused, "", "COM1: IMPOSTAZIONI DI LINEA RIFIUTATE"},
        {PortCause::Failed, "", "COM1: ERRORE DELLA PORTA"},
    };
    for (const TextCase& c : cases)
        EXPECT_EQ(kvr::app::portCauseText(1, c.cause, c.group), c.text);
}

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
    fs::create_symlink(dir_ / "gone", dir_ / "COM1");
    std::ofstream(dir_ / "plain") << "x";
    fs::create_symlink("/dev/null", dir_ / "COM2");

    const kvr::DeviceAccess dangling = kvr::probeDevice((dir_ / "COM1").string());
    EXPECT_EQ(dangling.cause, PortCause::NotPresent);
    EXPECT_EQ(dangling.err, ENOENT);

    EXPECT_EQ(kvr::probeDevice((dir_ / "plain").string()).cause, PortCause::NotPresent)
        << "a file that is not a device";

    const kvr::DeviceAccess null = kvr::probeDevice((dir_ / "COM2").string());
    EXPECT_EQ(null.cause, PortCause::None);
    EXPECT_EQ(null.target, "/dev/null");
    struct stat st {};
    ASSERT_EQ(::stat("/dev/null", &st), 0);
    EXPECT_EQ(null.group, kvr::groupName(st.st_gid));
}

} // namespace
