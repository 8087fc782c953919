#include "kvr/progdir.h"

#include <climits>
#include <cstdlib>
#include <filesystem>
#include <system_error>
#include <unistd.h>

namespace kvr {

namespace fs = std::filesystem;

std::string executableDirectory() {
    char buf[PATH_MAX];
    ssize_t n = ::readlink("/proc/self/exe", buf, sizeof buf - 1);
    if (n <= 0) return "./";
    std::string path(buf, static_cast<size_t>(n));
    auto slash = path.rfind('/');
    return slash == std::string::npos ? std::string("./") : path.substr(0, slash + 1);
}

std::string chooseProgramDirectory(const char* named, const std::string& executableDir,
                                   const std::string& workingDir) {
    if (!named || !*named) return executableDir;
    std::string dir = fs::path(named).is_absolute() ? std::string(named)
                                                    : (fs::path(workingDir) / named).string();
    if (dir.back() != '/') dir += '/';
    return dir;
}

std::string programDirectory() {
    std::error_code ec;
    const fs::path working = fs::current_path(ec);
    return chooseProgramDirectory(std::getenv(ProgramDirVariable), executableDirectory(),
                                  working.string());
}

} // namespace kvr
