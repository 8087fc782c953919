/*
 * Classifies a device path or an open descriptor as a DeviceKind and turns errno values into a
 * PortCause, so that a port that cannot be used can be explained. kindOfOpened asks the open
 * descriptor through isatty. kindAt and probeDevice work from the path without opening it: they
 * check for devpts, then read the sysfs subsystem link of the device's major:minor number. In
 * causeOfOpenError a non-serial kind outranks any errno, so a file or folder reports what it is
 * rather than how the open failed. probeDevice combines these with the owning group's name and an
 * access() check.
 */
#include "kvr/portaccess.h"

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <grp.h>
#include <linux/magic.h>
#include <sys/stat.h>
#include <sys/statfs.h>
#include <sys/sysmacros.h>
#include <unistd.h>
#include <vector>

namespace kvr {

namespace {

// The kind of anything but a character device, whose file type alone does
// not say whether it is a terminal.
DeviceKind kindOfType(mode_t mode) {
    if (S_ISREG(mode)) return DeviceKind::RegularFile;
    if (S_ISDIR(mode)) return DeviceKind::Folder;
    // Pipes, sockets and block devices all land here; stat and fstat have already followed any
    // symbolic link.
    return DeviceKind::Other;
}

// Without opening the device: the slave side of a pseudo-terminal lives on
// devpts, which sysfs does not list; every other terminal's class is "tty".
DeviceKind characterDeviceKind(const std::string& path, dev_t device) {
    // If statfs fails, the sysfs lookup below still decides.
    struct statfs fs {};
    if (::statfs(path.c_str(), &fs) == 0 && fs.f_type == DEVPTS_SUPER_MAGIC)
        return DeviceKind::Terminal;
    // For device 4:64 this builds "/sys/dev/char/4:64/subsystem".
    const std::string subsystem = "/sys/dev/char/" + std::to_string(major(device)) + ":" +
                                  std::to_string(minor(device)) + "/subsystem";
    char link[PATH_MAX];
    // readlink does not add a terminating NUL; the string is built from the n bytes it returns. No
    // link or an empty one gives Unknown.
    const ssize_t n = ::readlink(subsystem.c_str(), link, sizeof link - 1);
    if (n <= 0) return DeviceKind::Unknown;
    const std::string target(link, static_cast<std::size_t>(n));
    const std::size_t slash = target.rfind('/');
    // Only the last component counts: a target ending in "/class/tty" yields "tty".
    const std::string name = slash == std::string::npos ? target : target.substr(slash + 1);
    return name == "tty" ? DeviceKind::Terminal : DeviceKind::NotTerminal;
}

} // namespace

DeviceKind kindOfOpened(int fd) {
    struct stat st {};
    if (::fstat(fd, &st) != 0) return DeviceKind::Unknown;
    if (!S_ISCHR(st.st_mode)) return kindOfType(st.st_mode);
    // When isatty fails it sets errno, and that errno decides the kind below.
    if (::isatty(fd)) return DeviceKind::Terminal;
    // A terminal that hung up answers EIO: still a terminal, only gone.
    return errno == ENOTTY || errno == EINVAL ? DeviceKind::NotTerminal : DeviceKind::Unknown;
}

DeviceKind kindAt(const std::string& path) {
    struct stat st {};
    if (::stat(path.c_str(), &st) != 0) return DeviceKind::Unknown;
    if (!S_ISCHR(st.st_mode)) return kindOfType(st.st_mode);
    return characterDeviceKind(path, st.st_rdev);
}

PortCause causeOfOpenError(int err, DeviceKind kind) {
    switch (kind) {
    case DeviceKind::RegularFile: return PortCause::NotSerialFile;
    case DeviceKind::Folder: return PortCause::NotSerialFolder;
    case DeviceKind::NotTerminal: return PortCause::NotSerialDevice;
    case DeviceKind::Other: return PortCause::NotSerialOther;
    // A terminal, or a kind that could not be found, leaves the decision to errno.
    case DeviceKind::Unknown:
    case DeviceKind::Terminal: break;
    }
    switch (err) {
    // With err 0 only the kind decides, which is how probeDevice tests the kind alone.
    case 0: return PortCause::None;
    case ENOENT:
    case ENOTDIR:
    case ELOOP:
    case ENODEV:
    case ENXIO: return PortCause::NotPresent;
    case EBUSY:
    case EWOULDBLOCK: return PortCause::Busy;
    case EACCES:
    case EPERM:
    case EROFS: return PortCause::NoPermission;
    case EINVAL: return PortCause::SettingsRefused;
    case EIO: return PortCause::Lost;
    default: return PortCause::Failed;
    }
}

PortCause causeOfTransferError(int err) {
    switch (err) {
    case 0: return PortCause::None;
    case EIO:
    case ENXIO:
    case ENODEV:
    case EBADF:
    case EPIPE: return PortCause::Lost;
    default: return PortCause::Failed;
    }
}

std::string groupName(unsigned gid) {
    long size = ::sysconf(_SC_GETGR_R_SIZE_MAX);
    std::vector<char> buffer(size > 0 ? static_cast<std::size_t>(size) : 16384);
    group entry{};
    group* found = nullptr;
    for (;;) {
        const int r =
            ::getgrgid_r(static_cast<gid_t>(gid), &entry, buffer.data(), buffer.size(), &found);
        // The buffer doubles while the call answers ERANGE, from 16384 up to 1048576 bytes; past
        // that the numeric id is used.
        if (r == ERANGE && buffer.size() < (1u << 20)) {
            buffer.resize(buffer.size() * 2);
            continue;
        }
        if (r == 0 && found && found->gr_name) return found->gr_name;
        // An unknown group or a failed lookup gives the decimal id, for example 20 gives "20".
        return std::to_string(gid);
    }
}

DeviceAccess probeDevice(const std::string& path) {
    DeviceAccess a;
    a.target = path;
    // target is the resolved path if realpath succeeds, otherwise the path as given.
    if (char* real = ::realpath(path.c_str(), nullptr)) {
        a.target = real;
        std::free(real);
    }
    struct stat st {};
    // A failed stat is reduced to two causes: permission, or else not present.
    if (::stat(path.c_str(), &st) != 0) {
        a.err = errno;
        a.cause = causeOfOpenError(a.err) == PortCause::NoPermission ? PortCause::NoPermission
                                                                     : PortCause::NotPresent;
        return a;
    }
    a.group = groupName(st.st_gid);
    // Reuses this stat result instead of calling kindAt, which would stat again.
    const DeviceKind kind =
        S_ISCHR(st.st_mode) ? characterDeviceKind(path, st.st_rdev) : kindOfType(st.st_mode);
    if (const PortCause notSerial = causeOfOpenError(0, kind); notSerial != PortCause::None) {
        // The errno here is made up from the kind: EISDIR for a folder, ENOTTY for the rest.
        a.err = kind == DeviceKind::Folder ? EISDIR : ENOTTY;
        a.cause = notSerial;
        return a;
    }
    // access() checks with the real user and group ids; when it passes, err and cause keep their
    // initial values.
    if (::access(path.c_str(), R_OK | W_OK) != 0) {
        a.err = errno;
        a.cause = causeOfOpenError(a.err);
    }
    return a;
}

} // namespace kvr
