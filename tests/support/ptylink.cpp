/*
 * Gives tests a pseudo-terminal that acts as a serial device. Both constructors open the pty
 * through open(). One then creates a temporary folder and names it in LINEDRV_DEVICE_DIR; the
 * other links the slave into the caller's folder. addLink records each link so the destructor can
 * remove it, while the folder and the variable go only when this object created them. The
 * master-side readers poll before each read, so a silent device ends a read instead of blocking
 * it.
 */
#include "ptylink.h"

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <fcntl.h>
#include <filesystem>
#include <poll.h>
#include <pty.h>
#include <stdexcept>
#include <termios.h>
#include <unistd.h>

namespace kvr::test {

namespace fs = std::filesystem;

namespace {

// Returns true only if poll reports POLLIN within ms; a timeout or an error returns false.
bool readable(int fd, int ms) {
    pollfd p{fd, POLLIN, 0};
    return ::poll(&p, 1, ms) > 0 && (p.revents & POLLIN);
}

// FD_CLOEXEC keeps processes that the code under test may exec from inheriting the pty ends.
void closeOnExec(int fd) {
    ::fcntl(fd, F_SETFD, FD_CLOEXEC);
}

// cfmakeraw turns off echo, line editing and character translation, so bytes pass through
// unchanged.
void makeRaw(int fd) {
    termios raw{};
    ::tcgetattr(fd, &raw);
    ::cfmakeraw(&raw);
    ::tcsetattr(fd, TCSANOW, &raw);
}

} // namespace

// The slave is closed at once, so no slave is open until the code under test opens it through a
// link.
PtyLink::PtyLink() : ownsDir_(true) {
    open(false);
    // mkdtemp replaces the XXXXXX in place, so tmpl then holds the created folder's path.
    char tmpl[] = "/tmp/linedrv-XXXXXX";
    if (!::mkdtemp(tmpl)) throw std::runtime_error("mkdtemp failed");
    dir_ = tmpl;
    ::setenv("LINEDRV_DEVICE_DIR", dir_.c_str(), 1);
}

PtyLink::PtyLink(const std::string& dir, int port) : dir_(dir) {
    open(true);
    link(port);
}

PtyLink::~PtyLink() {
    // The error_code overloads keep a link or folder that is already gone from throwing out of the
    // destructor.
    std::error_code ec;
    for (const auto& entry : links_)
        fs::remove(entry, ec);
    if (ownsDir_) {
        ::unsetenv("LINEDRV_DEVICE_DIR");
        fs::remove_all(dir_, ec);
    }
    if (heldSlave_ >= 0) ::close(heldSlave_);
    closeMaster();
}

void PtyLink::open(bool holdSlave) {
    int slave = -1;
    char name[256] = {};
    if (::openpty(&master_, &slave, name, nullptr, nullptr) != 0)
        throw std::runtime_error("openpty failed");
    closeOnExec(master_);
    slave_ = name;
    if (holdSlave) {
        closeOnExec(slave);
        makeRaw(slave);
        heldSlave_ = slave;
    } else {
        ::close(slave);
    }
}

void PtyLink::addLink(const std::string& target, int port) {
    // For example, port 3 gives DIR/COM3. create_symlink throws if that entry already exists, so
    // each port can be linked only once per folder.
    const fs::path entry = fs::path(dir_) / ("COM" + std::to_string(port));
    fs::create_symlink(target, entry);
    links_.push_back(entry.string());
}

void PtyLink::link(int port) {
    addLink(slave_, port);
}

void PtyLink::linkMissing(int port) {
    addLink("/dev/no-such-adapter", port);
}

void PtyLink::writeMaster(const std::vector<std::uint8_t>& bytes) {
    std::size_t done = 0;
    // Short writes resume at done, and EINTR is retried, so the call returns only after every byte
    // is written.
    while (done < bytes.size()) {
        ssize_t n = ::write(master_, bytes.data() + done, bytes.size() - done);
        if (n < 0 && errno != EINTR) throw std::runtime_error("write to the pty master failed");
        if (n > 0) done += static_cast<std::size_t>(n);
    }
}

std::vector<std::uint8_t> PtyLink::readMaster(std::size_t n, int ms) {
    std::vector<std::uint8_t> got;
    std::uint8_t buf[4096];
    // Each read asks for at most the remaining count, capped at 4096, so no more than n bytes are
    // returned. A quiet poll, end of file or an error ends the loop early with fewer bytes.
    while (got.size() < n) {
        if (!readable(master_, ms)) break;
        ssize_t r = ::read(master_, buf, std::min(sizeof buf, n - got.size()));
        if (r <= 0) break;
        got.insert(got.end(), buf, buf + r);
    }
    return got;
}

std::vector<std::uint8_t> PtyLink::receive(std::chrono::milliseconds firstWithin,
                                           std::chrono::milliseconds gap) {
    std::vector<std::uint8_t> got;
    // The first wait is firstWithin, and after each chunk it becomes gap. With the defaults,
    // nothing within 2000 ms returns an empty vector, and a burst followed by 30 ms of quiet
    // returns that burst.
    int wait = static_cast<int>(firstWithin.count());
    std::uint8_t buf[256];
    while (readable(master_, wait)) {
        const ssize_t n = ::read(master_, buf, sizeof buf);
        if (n <= 0) break;
        got.insert(got.end(), buf, buf + n);
        wait = static_cast<int>(gap.count());
    }
    return got;
}

void PtyLink::closeMaster() {
    // Resetting to -1 lets the destructor call this again after a test has already closed the
    // master.
    if (master_ >= 0) ::close(master_);
    master_ = -1;
}

// Byte i is (i*7+1) mod 256: 1, 8, 15 and so on, so i=36 gives 253 and i=37 wraps to 4.
std::vector<std::uint8_t> patternBytes(std::size_t n) {
    std::vector<std::uint8_t> bytes(n);
    for (std::size_t i = 0; i < n; ++i)
        bytes[i] = static_cast<std::uint8_t>(i * 7 + 1);
    return bytes;
}

// grantpt and unlockpt must succeed before the slave node that ptsname names can be opened.
Terminal::Terminal() : master_(::posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC)) {
    if (master_ < 0 || ::grantpt(master_) != 0 || ::unlockpt(master_) != 0)
        throw std::runtime_error("no pseudo-terminal");
    node_ = ::ptsname(master_);
}

Terminal::~Terminal() {
    if (master_ >= 0) ::close(master_);
}

} // namespace kvr::test
