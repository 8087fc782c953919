#include "kvr/portaccess.h"

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <grp.h>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

namespace kvr {

PortCause causeOfOpenError(int err) {
    switch (err) {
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
        if (r == ERANGE && buffer.size() < (1u << 20)) {
            buffer.resize(buffer.size() * 2);
            continue;
        }
        if (r == 0 && found && found->gr_name) return found->gr_name;
        return std::to_string(gid);
    }
}

DeviceAccess probeDevice(const std::string& path) {
    DeviceAccess a;
    a.target = path;
    if (char* real = ::realpath(path.c_str(), nullptr)) {
        a.target = real;
        std::free(real);
    }
    struct stat st {};
    if (::stat(path.c_str(), &st) != 0) {
        a.err = errno;
        a.cause = causeOfOpenError(a.err) == PortCause::NoPermission ? PortCause::NoPermission
                                                                     : PortCause::NotPresent;
        return a;
    }
    a.group = groupName(st.st_gid);
    if (!S_ISCHR(st.st_mode)) {
        a.err = ENODEV;
        a.cause = PortCause::NotPresent;
        return a;
    }
    if (::access(path.c_str(), R_OK | W_OK) != 0) {
        a.err = errno;
        a.cause = causeOfOpenError(a.err);
    }
    return a;
}

} // namespace kvr
