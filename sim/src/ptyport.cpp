/*
 * Owns a pseudo-terminal pair. open creates the master, opens the slave in raw mode, makes the
 * master non-blocking and can publish the slave path under a symbolic link; close removes that
 * link and closes both descriptors. open calls close first, so reopening replaces the previous
 * pair and link. Failures throw runtime_error, with the errno text for failed system calls.
 */
#include "kvr/sim/ptyport.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <filesystem>
#include <stdexcept>
#include <sys/stat.h>
#include <termios.h>
#include <unistd.h>

namespace kvr::sim {

namespace {

[[noreturn]] void fail(const std::string& what) {
    throw std::runtime_error(what + ": " + std::strerror(errno));
}

void makeRaw(int fd) {
    termios t{};
    if (tcgetattr(fd, &t) != 0) fail("tcgetattr");
    cfmakeraw(&t);
    if (tcsetattr(fd, TCSANOW, &t) != 0) fail("tcsetattr");
}

std::string linkTarget(const std::string& link) {
    char target[4096];
    // readlink does not terminate its result, so the length it returns sizes the string; an error
    // yields an empty string, which matches no slave path.
    const ssize_t n = readlink(link.c_str(), target, sizeof target - 1);
    return n < 0 ? std::string() : std::string(target, static_cast<std::size_t>(n));
}

} // namespace

void PtyPort::open(const std::string& link) {
    close();
    master_ = posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
    if (master_ < 0) fail("posix_openpt");
    if (grantpt(master_) != 0 || unlockpt(master_) != 0) fail("grantpt/unlockpt");
    char name[128];
    if (ptsname_r(master_, name, sizeof name) != 0) fail("ptsname");
    slavePath_ = name;
    // The slave stays open on this side as well, so the master does not report a hang-up when a
    // client closes its end.
    slave_ = ::open(name, O_RDWR | O_NOCTTY | O_CLOEXEC);
    if (slave_ < 0) fail("open " + slavePath_);
    // Raw mode turns off echo and line editing, so bytes pass through unchanged in both
    // directions.
    makeRaw(slave_);
    if (fcntl(master_, F_SETFL, fcntl(master_, F_GETFL) | O_NONBLOCK) != 0) fail("fcntl");
    if (!link.empty()) makeLink(link);
}

// The new link is made under a temporary name and renamed over the old one,
// so the path never names a missing port while a link is being replaced.
void PtyPort::makeLink(const std::string& link) {
    struct stat st {};
    // Only a symbolic link may be replaced; a missing path is fine, and any other existing file is
    // refused.
    if (lstat(link.c_str(), &st) == 0 && !S_ISLNK(st.st_mode))
        throw std::runtime_error(link + " exists and is not a symbolic link; not replaced");
    const std::filesystem::path parent = std::filesystem::path(link).parent_path();
    std::error_code ec;
    if (!parent.empty()) std::filesystem::create_directories(parent, ec);
    // The process id in the temporary name keeps two simulators linking in the same folder apart.
    const std::string temp = link + ".new" + std::to_string(getpid());
    ::unlink(temp.c_str());
    if (symlink(slavePath_.c_str(), temp.c_str()) != 0) fail("symlink " + temp);
    if (rename(temp.c_str(), link.c_str()) != 0) {
        const int saved = errno;
        ::unlink(temp.c_str());
        errno = saved;
        fail("rename " + temp + " to " + link);
    }
    link_ = link;
}

void PtyPort::close() {
    // The link is removed only while it still points to this slave, so a link another process has
    // since taken over is left alone.
    if (!link_.empty() && linkTarget(link_) == slavePath_) ::unlink(link_.c_str());
    link_.clear();
    if (slave_ >= 0) ::close(slave_);
    if (master_ >= 0) ::close(master_);
    slave_ = master_ = -1;
}

} // namespace kvr::sim
