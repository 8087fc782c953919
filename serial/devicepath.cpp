#include "kvr/progdir.h"
#include "kvr/serial/backend.h"

#include <cstdlib>
#include <filesystem>
#include <system_error>

namespace kvr::serial::backend {
namespace {

namespace fs = std::filesystem;

bool hasEntry(const fs::path& path) {
    std::error_code ec;
    return fs::exists(fs::symlink_status(path, ec));
}

} // namespace

std::string resolveDevice(int port, const std::string& deviceDir, const std::string& programDir) {
    const std::string name = "COM" + std::to_string(port);
    if (!deviceDir.empty() && hasEntry(fs::path(deviceDir) / name))
        return (fs::path(deviceDir) / name).string();
    const fs::path local = fs::path(programDir) / "dev" / name;
    if (!programDir.empty() && hasEntry(local)) return local.string();
    return "/dev/ttyS" + std::to_string(port - 1);
}

std::string devicePath(int port) {
    const char* dir = std::getenv("LINEDRV_DEVICE_DIR");
    return resolveDevice(port, dir ? dir : "", kvr::programDirectory());
}

} // namespace kvr::serial::backend
