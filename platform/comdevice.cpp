#include "kvr/comdevice.h"

#include <cstdlib>
#include <filesystem>
#include <system_error>

namespace kvr {

namespace {

namespace fs = std::filesystem;

bool hasEntry(const fs::path& path) {
    std::error_code ec;
    return fs::exists(fs::symlink_status(path, ec));
}

} // namespace

std::string comName(int port) {
    return "COM" + std::to_string(port);
}

ComEntry lookupCom(int port, const std::string& deviceDir, const std::string& programDir) {
    const std::string name = comName(port);
    if (!deviceDir.empty() && hasEntry(fs::path(deviceDir) / name))
        return {(fs::path(deviceDir) / name).string(), ComSource::DeviceDir};
    const fs::path local = fs::path(programDir) / "dev" / name;
    if (!programDir.empty() && hasEntry(local)) return {local.string(), ComSource::ProgramDir};
    return {"/dev/ttyS" + std::to_string(port - 1), ComSource::Legacy};
}

std::string deviceDirFromEnvironment() {
    const char* dir = std::getenv(DeviceDirVariable);
    return dir ? dir : "";
}

} // namespace kvr
