/*
 * Opens a pseudo-terminal and keeps only its slave's name, which link exposes as COMn symlinks in
 * a fresh temporary directory. The constructor points LINEDRV_DEVICE_DIR at that directory, so the
 * library opening COMn reaches the pty, while the test writes and reads on the master. The
 * destructor unsets the variable, closes the master and removes the directory.
 */
#include "ptylink.h"

#include <cerrno>
#include <cstdlib>
#include <filesystem>
#include <poll.h>
#include <pty.h>
#include <stdexcept>
#include <unistd.h>

namespace kvr::test {

namespace fs = std::filesystem;

PtyLink::PtyLink() {
    int slave = -1;
    char name[256] = {};
    if (::openpty(&master_, &slave, name, nullptr, nullptr) != 0)
        throw std::runtime_error("openpty failed");
    ::close(slave);
    slave_ = name;
    char tmpl[] = "/tmp/linedrv-XXXXXX";
    if (!::mkdtemp(tmpl)) throw std::runtime_error("mkdtemp failed");
    dir_ = tmpl;
    ::setenv("LINEDRV_DEVICE_DIR", dir_.c_str(), 1);
}

PtyLink::~PtyLink() {
    ::unsetenv("LINEDRV_DEVICE_DIR");
    closeMaster();
    std::error_code ec;
    fs::remove_all(dir_, ec);
}

void PtyLink::link(int port) {
    fs::create_symlink(slave_, fs::path(dir_) / ("COM" + std::to_string(port)));
}

void PtyLink::linkMissing(int port) {
    // The link dangles, so opening this port fails.
    fs::create_symlink("/dev/no-such-adapter", fs::path(dir_) / ("COM" + std::to_string(port)));
}

void PtyLink::writeMaster(const std::vector<std::uint8_t>& bytes) {
    std::size_t done = 0;
    while (done < bytes.size()) {
        ssize_t n = ::write(master_, bytes.data() + done, bytes.size() - done);
        // A write cut short by a signal, or one that wrote nothing, is tried again.
        if (n < 0 && errno != EINTR) throw std::runtime_error("write to the pty master failed");
        if (n > 0) done += static_cast<std::size_t>(n);
    }
}

std::vector<std::uint8_t> PtyLink::readMaster(std::size_t n, int ms) {
    std::vector<std::uint8_t> got;
    std::uint8_t buf[4096];
    while (got.size() < n) {
        pollfd p{master_, POLLIN, 0};
        // The ms time-out applies to each wait, so fewer than n bytes come back when the line goes
        // quiet.
        if (::poll(&p, 1, ms) <= 0 || !(p.revents & POLLIN)) break;
        ssize_t r = ::read(master_, buf, std::min(sizeof buf, n - got.size()));
        if (r <= 0) break;
        got.insert(got.end(), buf, buf + r);
    }
    return got;
}

void PtyLink::closeMaster() {
    // Setting -1 makes a second close, as in the destructor, do nothing.
    if (master_ >= 0) ::close(master_);
    master_ = -1;
}

std::vector<std::uint8_t> patternBytes(std::size_t n) {
    std::vector<std::uint8_t> bytes(n);
    // Byte i is i*7+1 cut to eight bits: 1, 8, 15, and index 37 gives 260, stored as 4.
    for (std::size_t i = 0; i < n; ++i) bytes[i] = static_cast<std::uint8_t>(i * 7 + 1);
    return bytes;
}

} // namespace kvr::test
