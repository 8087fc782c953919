#include "kvr/progdir.h"

#include <climits>
#include <cstdlib>
#include <filesystem>
#include <system_error>
#include <unistd.h>

namespace kvr {

namespace fs = std::filesystem;

namespace {

std::string readExecutableDirectory() {
    char buf[PATH_MAX];
    ssize_t n = ::readlink("/proc/self/exe", buf, sizeof buf - 1);
    if (n <= 0) return "./";
    std::string path(buf, static_cast<size_t>(n));
    auto slash = path.rfind('/');
    return slash == std::string::npos ? std::string("./") : path.substr(0, slash + 1);
}

} // namespace

// The executable does not move while it runs: read once. The serial library
// asks for the program folder at every attempt to open a missing port.
std::string executableDirectory() {
    static const std::string dir = readExecutableDirectory();
    return dir;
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
    const char* named = std::getenv(ProgramDirVariable);
    // Only a relative name needs the working folder.
    std::string working;
    if (named && *named && !fs::path(named).is_absolute()) {
        std::error_code ec;
        working = fs::current_path(ec).string();
    }
    return chooseProgramDirectory(named, executableDirectory(), working);
}

} // namespace kvr
