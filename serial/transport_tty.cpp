#include "kvr/folderwatch.h"
#include "kvr/serial/transport.h"

#include <cerrno>

namespace kvr::serial {
namespace {

// A serial device through termios (backend_posix.cpp). While it is missing,
// the folders where it can appear are watched.
class TtyTransport final : public Transport {
  public:
    explicit TtyTransport(std::string path) : path_(std::move(path)) {}

    const std::string& target() const override { return path_; }

    // A device that fails as a gone one at open (a hung-up pty gives EIO) is
    // not there; a missing permission names the group that the user needs.
    OpenResult open(int) override {
        int err = ENODEV;
        DeviceKind kind = DeviceKind::Unknown;
        fd_ = backend::openDevice(path_, &err, &kind);
        if (fd_ != 0) {
            watch_.reset();
            return {fd_, PortCause::None, 0, path_, {}};
        }
        PortCause cause = causeOfOpenError(err, kind);
        if (cause == PortCause::Lost) cause = PortCause::NotPresent;
        // Only a missing permission needs the device's facts (its group); the
        // port may be tried a few times a second while it stays missing.
        if (cause != PortCause::NoPermission) return {0, cause, err, path_, {}};
        const DeviceAccess access = probeDevice(path_);
        return {0, cause, err, access.target, access.group};
    }

    PortCause configure(const backend::LineSettings& settings) override {
        return backend::applySettings(fd_, settings) ? PortCause::None : PortCause::SettingsRefused;
    }
    std::optional<backend::LineSettings> readBack() override { return backend::readSettings(fd_); }
    bool setLine(backend::Line line, bool raise) override {
        return backend::setLine(fd_, line, raise);
    }
    backend::Status status(backend::StatusQuery ask) override {
        return backend::queryStatus(fd_, ask);
    }
    backend::Transfer read(std::uint8_t* buffer, std::int32_t count) override {
        return backend::readBytes(fd_, buffer, count);
    }
    backend::Transfer write(const std::uint8_t* data, std::int32_t count) override {
        return backend::writeBytes(fd_, data, count);
    }
    backend::WaitResult waitInput(int waker, std::int32_t ms) override {
        return backend::waitInput(fd_, waker, ms);
    }
    bool close() override {
        const bool closed = backend::closeDevice(fd_);
        fd_ = 0;
        return closed;
    }
    PortCause transferCause(int err) const override { return causeOfTransferError(err); }

    // The folders are named to the watch at each wait: one that was missing
    // (no adapter has made /dev/serial/by-id yet) is watched once it is there.
    backend::WaitResult waitForReturn(int waker, std::int32_t ms) override {
        if (!watch_) watch_ = std::make_unique<FolderWatch>();
        const std::size_t slash = path_.rfind('/');
        const std::string folder = slash == std::string::npos ? std::string(".")
                                   : slash == 0               ? std::string("/")
                                                              : path_.substr(0, slash);
        for (const std::string& f : {folder, std::string("/dev"), std::string("/dev/serial/by-id")})
            watch_->watch(f);
        const backend::WaitResult got = backend::waitForChange(waker, watch_->fd(), ms);
        if (got == backend::WaitResult::Changed) watch_->takeChanges();
        return got;
    }

    // A device that another program holds may be let go at any moment and
    // says nothing when it is: it is tried soon. A missing one is tried
    // without news at a quiet pace; its folders tell when it comes.
    ReopenSchedule::Plan retryAfter(PortCause cause) const override {
        if (cause == PortCause::Busy) return {SoonAfterTry, SoonAfterTry};
        return {QuietRetry, QuietRetryWake};
    }

  private:
    const std::string path_;
    int fd_ = 0;
    std::unique_ptr<FolderWatch> watch_;
};

} // namespace

std::unique_ptr<Transport> makeTtyTransport(const std::string& path) {
    return std::make_unique<TtyTransport>(path);
}

std::unique_ptr<Transport> makeTransport(const std::string& target) {
    if (auto gateway = parseGateway(target)) return makeGatewayTransport(*gateway);
    return makeTtyTransport(target);
}

} // namespace kvr::serial
