/*
 * Opens a serial terminal, sets it up, and moves bytes over it with termios and ioctls, and waits
 * on it together with an eventfd waker. openDevice gives a locked, raw, non-blocking descriptor
 * placed above 2. applySettings reads the line's current modes, turns the caller's settings into
 * modes through mapSettings (makeRaw and the set helpers), and writes them back; readSettings
 * turns modes back into settings through the matching Of helpers. The read, write, status and wait
 * calls keep no state of their own: a signal lives in the waker's eventfd counter until takeSignal
 * reads it.
 */
#include "kerneltermios.h"
#include "kvr/serial/backend.h"

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <fcntl.h>
#include <iterator>
#include <linux/serial.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/file.h>
#include <sys/ioctl.h>
#include <termios.h>
#include <thread>
#include <unistd.h>

namespace kvr::serial::backend {
namespace {

using Clock = std::chrono::steady_clock;

// A device that takes no byte of a write for this long counts as stuck.
constexpr std::chrono::milliseconds WriteStall{5000};

// Pairs a termios rate constant with its rate in bits per second.
struct SpeedCode {
    speed_t code;
    std::uint32_t baud;
};

// Searched one entry at a time in both directions. A rate that is not listed, such as 250000, gets
// no rate code.
constexpr SpeedCode Speeds[] = {
    {B50, 50},           {B75, 75},           {B110, 110},         {B134, 134},
    {B150, 150},         {B200, 200},         {B300, 300},         {B600, 600},
    {B1200, 1200},       {B1800, 1800},       {B2400, 2400},       {B4800, 4800},
    {B9600, 9600},       {B19200, 19200},     {B38400, 38400},     {B57600, 57600},
    {B115200, 115200},   {B230400, 230400},   {B460800, 460800},   {B500000, 500000},
    {B576000, 576000},   {B921600, 921600},   {B1000000, 1000000}, {B1152000, 1152000},
    {B1500000, 1500000}, {B2000000, 2000000}, {B2500000, 2500000}, {B3000000, 3000000},
    {B3500000, 3500000}, {B4000000, 4000000},
};

// The codes go into the line's rate bits as they are.
static_assert((B4000000 & ~CBAUD) == 0 && (B9600 & ~CBAUD) == 0);

// Retry means call again at once (interrupted). Later means the non-blocking device has no data or
// no room right now. Failed is any other error.
enum class Outcome { Retry, Later, Failed };

// The one place where errno becomes what the caller does next.
Outcome outcomeOf(int err) {
    if (err == EINTR) return Outcome::Retry;
    // Both names are tested so that platforms where the two values differ are covered as well.
    if (err == EAGAIN || err == EWOULDBLOCK) return Outcome::Later;
    return Outcome::Failed;
}

// For example, 9600 gives B9600, and 250000 gives an empty result.
std::optional<std::uint32_t> rateCodeOf(std::uint32_t baud) {
    auto it = std::find_if(std::begin(Speeds), std::end(Speeds),
                           [baud](const SpeedCode& s) { return s.baud == baud; });
    if (it == std::end(Speeds)) return std::nullopt;
    return it->code;
}

// A code that is not in the table gives an empty result, which makes decodeSettings reject the
// modes.
std::optional<std::uint32_t> baudOf(std::uint32_t code) {
    auto it = std::find_if(std::begin(Speeds), std::end(Speeds),
                           [code](const SpeedCode& s) { return s.code == code; });
    if (it == std::end(Speeds)) return std::nullopt;
    return it->baud;
}

// Raw bytes both ways, no flow control, the line's framing and rate kept (what
// cfmakeraw does, short of forcing 8 data bits and no parity). Damaged bytes
// and breaks are dropped (the driver still counts them): on a raw line they
// would otherwise reach the caller as 0x00, a valid answer.
void makeRaw(LineModes& m) {
    m.iflag &= ~(BRKINT | PARMRK | ISTRIP | INLCR | IGNCR | ICRNL | IXON | IXOFF | IXANY);
    // INPCK checks parity, and IGNPAR together with IGNBRK throws away the bytes that fail the
    // check and any breaks.
    m.iflag |= INPCK | IGNPAR | IGNBRK;
    m.oflag &= ~OPOST;
    m.lflag &= ~(ECHO | ECHONL | ICANON | ISIG | IEXTEN);
    // CLOCAL ignores the modem status lines, so the line does not wait for carrier. CREAD turns
    // the receiver on.
    m.cflag = (m.cflag & ~CRTSCTS) | CLOCAL | CREAD;
    // A read returns as soon as one byte is there, and no timer runs between bytes.
    m.vmin = 1;
    m.vtime = 0;
}

bool setParity(std::uint32_t& c, std::uint8_t code) {
    // All three parity bits are cleared first, so going from mark to none leaves nothing behind.
    // With CMSPAR set, PARODD picks mark and a clear PARODD picks space.
    c &= ~(PARENB | PARODD | CMSPAR);
    switch (code) {
    case 0: return true;
    case 1: c |= PARENB | PARODD; return true;
    case 2: c |= PARENB; return true;
    case 3: c |= PARENB | CMSPAR | PARODD; return true;
    case 4: c |= PARENB | CMSPAR; return true;
    default: return false;
    }
}

bool setByteSize(std::uint32_t& c, std::uint8_t bits) {
    constexpr tcflag_t sizes[] = {CS5, CS6, CS7, CS8};
    if (bits < 5 || bits > 8) return false;
    // Indexed from 5 data bits. For example, 7 gives sizes[2], which is CS7.
    c = (c & ~CSIZE) | sizes[bits - 5];
    return true;
}

// One and a half stop bits have no termios setting. A UART sends them for
// CSTOPB with five data bits, so two stop bits are refused there as well.
bool setStopBits(std::uint32_t& c, std::uint8_t code) {
    if (code == 0) {
        c &= ~CSTOPB;
        return true;
    }
    // Only codes 0 and 2 get through, so code 1 (one and a half) is refused. The check reads
    // CSIZE, so the byte size must already be set.
    if (code != 2 || (c & CSIZE) == CS5) return false;
    c |= CSTOPB;
    return true;
}

// The reverse of setParity: PARENB, CMSPAR and PARODD together read as 3 (mark).
std::uint8_t parityOf(std::uint32_t c) {
    if (!(c & PARENB)) return 0;
    if (c & CMSPAR) return (c & PARODD) ? 3 : 4;
    return (c & PARODD) ? 1 : 2;
}

std::uint8_t byteSizeOf(std::uint32_t c) {
    switch (c & CSIZE) {
    case CS5: return 5;
    case CS6: return 6;
    case CS7: return 7;
    // CS8, and any other value, reads as 8.
    default: return 8;
    }
}

std::uint8_t stopBitsOf(std::uint32_t c) {
    if (!(c & CSTOPB)) return 0;
    // CSTOPB with five data bits reads as 1 (one and a half), because that is what the UART sends.
    return (c & CSIZE) == CS5 ? 1 : 2;
}

bool setModemBit(int fd, int bit, bool raise) {
    // TIOCMBIS raises the bits in the mask and TIOCMBIC lowers them. The call fails on a device
    // that has no modem lines.
    return ::ioctl(fd, raise ? TIOCMBIS : TIOCMBIC, &bit) == 0;
}

// Keeps the device off descriptors 0 to 2: 0 stands for "closed" in the slot,
// and stray output of the program must never reach the line.
int awayFromStdio(int fd) {
    if (fd > 2) return fd;
    // Gives the lowest free descriptor of 3 or above. The original is closed in either case, so a
    // failure returns -1 and leaves nothing open.
    int moved = ::fcntl(fd, F_DUPFD_CLOEXEC, 3);
    ::close(fd);
    return moved;
}

bool lockDevice(int fd) {
    // flock keeps out other programs that lock too, and fails at once when one of them holds the
    // lock. TIOCEXCL makes further opens of the tty fail.
    return ::flock(fd, LOCK_EX | LOCK_NB) == 0 && ::ioctl(fd, TIOCEXCL, nullptr) == 0;
}

bool hungUp(int fd) {
    // No events are asked for: poll reports POLLERR, POLLHUP and POLLNVAL anyway, and the zero
    // time-out means it does not wait.
    pollfd p{fd, 0, 0};
    return ::poll(&p, 1, 0) > 0 && (p.revents & (POLLERR | POLLHUP | POLLNVAL));
}

bool waitWritable(int fd, Clock::time_point deadline) {
    pollfd p{fd, POLLOUT, 0};
    int r = ::poll(&p, 1, msUntil(deadline));
    // False on a time-out, on a poll failure, and when error flags come back along with POLLOUT.
    return r > 0 && (p.revents & POLLOUT) && !(p.revents & (POLLERR | POLLHUP | POLLNVAL));
}

} // namespace

int openDevice(const std::string& path, int* err, DeviceKind* kind) {
    auto failed = [err, kind](int fd, DeviceKind found) {
        // errno is saved before close, which could overwrite it.
        const int saved = errno;
        if (fd >= 0) ::close(fd);
        if (err) *err = saved;
        if (kind) *kind = found;
        return 0;
    };
    if (kind) *kind = DeviceKind::Unknown;
    // O_NONBLOCK means the open does not wait for carrier and reads never block. O_NOCTTY keeps
    // the device from becoming the controlling terminal.
    int fd = ::open(path.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) {
        // A folder or a file the user may not write fails before it can be
        // looked at; a missing device needs no second look.
        const int saved = errno;
        const DeviceKind found = saved == ENOENT ? DeviceKind::Unknown : kindAt(path);
        // errno is put back because kindAt may have changed it, and failed reports errno.
        errno = saved;
        return failed(-1, found);
    }
    fd = awayFromStdio(fd);
    // errno here comes from the fcntl that failed.
    if (fd < 0) return failed(-1, DeviceKind::Unknown);
    // Nothing but a terminal is locked or set up: a file, a pipe or /dev/zero
    // would take the protocol's bytes without a word.
    if (const DeviceKind found = kindOfOpened(fd);
        found != DeviceKind::Terminal && found != DeviceKind::Unknown) {
        errno = found == DeviceKind::Folder ? EISDIR : ENOTTY;
        return failed(fd, found);
    }
    if (!lockDevice(fd)) return failed(fd, DeviceKind::Unknown);
    // Once the lock is held the open counts as done: a failure to read or write the modes does not
    // fail it.
    if (err) *err = 0;
    if (auto modes = readLineModes(fd)) {
        makeRaw(*modes);
        writeLineModes(fd, *modes);
    }
    return fd;
}

bool closeDevice(int fd) {
    // Descriptor 0 is never one that openDevice hands out, so 0 and negative values are refused.
    if (fd <= 0) return false;
    ::ioctl(fd, TIOCNXCL, nullptr);
    // On Linux, close releases the descriptor even when it answers EINTR, so that case counts as
    // closed. Closing also drops the flock lock.
    return ::close(fd) == 0 || errno == EINTR;
}

std::optional<LineModes> mapSettings(const LineModes& current, const LineSettings& s) {
    if (s.baud == 0) return std::nullopt;
    LineModes m = current;
    makeRaw(m);
    // Byte size is set before stop bits because setStopBits checks CSIZE for five data bits.
    if (!setByteSize(m.cflag, s.byteSize) || !setStopBits(m.cflag, s.stopBits) ||
        !setParity(m.cflag, s.parity))
        return std::nullopt;
    // A rate outside the table leaves rateCode empty and keeps only baud. For example, 250000
    // gives no code and a baud of 250000.
    m.rateCode = rateCodeOf(s.baud);
    m.baud = s.baud;
    return m;
}

std::optional<LineSettings> decodeSettings(const LineModes& m) {
    // When a code is present, the rate comes from the table and not from m.baud. For example,
    // B19200 gives 19200, and an unknown code gives an empty result.
    const auto baud = m.rateCode ? baudOf(*m.rateCode) : std::optional(m.baud);
    if (!baud || *baud == 0) return std::nullopt;
    return LineSettings{*baud, parityOf(m.cflag), byteSizeOf(m.cflag), stopBitsOf(m.cflag)};
}

bool applySettings(int fd, const LineSettings& s) {
    const auto current = readLineModes(fd);
    if (!current) return false;
    const auto modes = mapSettings(*current, s);
    if (!modes || !writeLineModes(fd, *modes)) return false;
    // DTR on while open; a device without modem lines (a pty) has none to raise.
    setModemBit(fd, TIOCM_DTR, true);
    return true;
}

std::optional<LineSettings> readSettings(int fd) {
    const auto modes = readLineModes(fd);
    return modes ? decodeSettings(*modes) : std::nullopt;
}

bool setLine(int fd, Line line, bool raise) {
    return setModemBit(fd, line == Line::Rts ? TIOCM_RTS : TIOCM_DTR, raise);
}

Status queryStatus(int fd, StatusQuery ask) {
    Status st;
    int in = 0;
    int out = 0;
    // TIOCOUTQ is asked only when the query wants it. Because of the short circuit, err holds the
    // errno of whichever ioctl failed.
    st.ok = ::ioctl(fd, FIONREAD, &in) == 0 && (!ask.outQueue || ::ioctl(fd, TIOCOUTQ, &out) == 0);
    if (!st.ok) st.err = errno;
    if (st.ok) {
        st.inQueue = static_cast<std::uint32_t>(std::max(in, 0));
        st.outQueue = static_cast<std::uint32_t>(std::max(out, 0));
    }
    serial_icounter_struct ic{};
    // Asked whether or not the queue sizes could be read. countersKnown stays false when the
    // driver refuses TIOCGICOUNT.
    if (ask.counters && ::ioctl(fd, TIOCGICOUNT, &ic) == 0) {
        st.countersKnown = true;
        // The order follows LineCounters: buf_overrun becomes rxOverflow, then overrun, parity,
        // frame and brk.
        st.counters = {static_cast<std::uint32_t>(ic.buf_overrun),
                       static_cast<std::uint32_t>(ic.overrun),
                       static_cast<std::uint32_t>(ic.parity), static_cast<std::uint32_t>(ic.frame),
                       static_cast<std::uint32_t>(ic.brk)};
    }
    return st;
}

Transfer readBytes(int fd, std::uint8_t* buffer, std::int32_t count) {
    for (;;) {
        ssize_t n = ::read(fd, buffer, static_cast<std::size_t>(count));
        if (n >= 0) return {true, static_cast<std::int32_t>(n)};
        switch (outcomeOf(errno)) {
        case Outcome::Retry: continue;
        // Having nothing to read is not a failure: the result is ok with 0 bytes.
        case Outcome::Later: return {true, 0};
        case Outcome::Failed: return {false, 0, errno};
        }
    }
}

Transfer writeBytes(int fd, const std::uint8_t* data, std::int32_t count) {
    std::int32_t done = 0;
    auto stallAt = Clock::now() + WriteStall;
    while (done < count) {
        ssize_t n = ::write(fd, data + done, static_cast<std::size_t>(count - done));
        if (n > 0) {
            done += static_cast<std::int32_t>(n);
            // The stall time restarts after each write that takes bytes, so the 5 s limit covers a
            // time with no progress, not the whole write.
            stallAt = Clock::now() + WriteStall;
            continue;
        }
        // A write that takes no bytes but reports no error is treated as EIO, which leads to a
        // failure.
        const int err = n < 0 ? errno : EIO;
        const Outcome o = outcomeOf(err);
        if (o == Outcome::Retry) continue;
        // Waits for room only until stallAt. A time-out or an error flag falls through to the
        // failure, which still reports the bytes done.
        if (o == Outcome::Later && waitWritable(fd, stallAt)) continue;
        // A device that hung up reports itself on poll, not on the write.
        return {false, done, o == Outcome::Later && hungUp(fd) ? EIO : err};
    }
    return {true, done};
}

int makeWaker() {
    // The counter starts at 0 and each signal adds 1. One read returns the total and resets it, so
    // several signals are taken at once.
    return ::eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC);
}

void closeWaker(int waker) {
    if (waker >= 0) ::close(waker);
}

void signalWaker(int waker) {
    if (waker < 0) return;
    const std::uint64_t one = 1;
    // Only an interrupted write is tried again.
    while (::write(waker, &one, sizeof one) < 0 && errno == EINTR) {
    }
}

bool takeSignal(int waker) {
    std::uint64_t count = 0;
    // The waker is non-blocking, so an empty counter makes the read fail at once instead of
    // waiting.
    return waker >= 0 && ::read(waker, &count, sizeof count) == sizeof count;
}

int msUntil(Clock::time_point deadline) {
    // Rounded up so poll does not wake early. For example, 0.2 ms left gives 1. A past time gives
    // 0, and the upper bound keeps the value in range of an int.
    auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - Clock::now()).count();
    return static_cast<int>(std::clamp<decltype(left)>(left, 0, 1 << 30));
}

WaitResult waitInput(int fd, int waker, std::int32_t ms) {
    // The deadline is fixed once, so a retry after EINTR does not make the wait longer.
    const auto deadline = Clock::now() + std::chrono::milliseconds(std::max(ms, 0));
    for (;;) {
        pollfd p[2] = {{fd, POLLIN, 0}, {waker, POLLIN, 0}};
        int r = ::poll(p, waker >= 0 ? 2 : 1, msUntil(deadline));
        if (r < 0 && outcomeOf(errno) == Outcome::Retry) continue;
        // A hangup is checked before the waker, so a failed device is reported even if a signal
        // came at the same time.
        if (r > 0 && (p[0].revents & (POLLHUP | POLLERR | POLLNVAL))) return WaitResult::HungUp;
        if (r > 0 && (p[1].revents & POLLIN) && takeSignal(waker)) return WaitResult::Quiet;
        if (r > 0) return WaitResult::Input;
        if (r < 0) {
            // poll itself failed: wait out the time without it.
            idleWait(waker, msUntil(deadline));
            return WaitResult::Quiet;
        }
        // A poll that times out before the deadline by the clock polls again.
        if (Clock::now() >= deadline) return WaitResult::Quiet;
    }
}

void idleWait(int waker, std::int32_t ms) {
    const auto deadline = Clock::now() + std::chrono::milliseconds(std::max(ms, 0));
    if (waker < 0) {
        // Without a waker, nothing can end the wait early.
        std::this_thread::sleep_until(deadline);
        return;
    }
    for (;;) {
        pollfd p{waker, POLLIN, 0};
        const int r = ::poll(&p, 1, msUntil(deadline));
        // A readable waker whose signal another thread already took goes on waiting until the
        // deadline.
        if (r > 0 && takeSignal(waker)) return;
        if (r < 0 && outcomeOf(errno) == Outcome::Retry) continue;
        if (Clock::now() >= deadline) return;
    }
}

WaitResult waitForChange(int waker, int watch, std::int32_t ms) {
    const auto deadline = Clock::now() + std::chrono::milliseconds(std::max(ms, 0));
    for (;;) {
        // poll ignores an entry with a negative descriptor, so -1 for either one simply leaves it
        // out. The waker comes first, so a signal wins over a change.
        pollfd p[2] = {{waker, POLLIN, 0}, {watch, POLLIN, 0}};
        const int r = ::poll(p, 2, msUntil(deadline));
        if (r > 0 && (p[0].revents & POLLIN) && takeSignal(waker)) return WaitResult::Quiet;
        if (r > 0 && (p[1].revents & POLLIN)) return WaitResult::Changed;
        if (r < 0 && outcomeOf(errno) == Outcome::Retry) continue;
        if (r < 0) {
            idleWait(waker, msUntil(deadline));
            return WaitResult::Quiet;
        }
        if (Clock::now() >= deadline) return WaitResult::Quiet;
    }
}

std::uint32_t errorMaskBetween(const LineCounters& before, const LineCounters& after) {
    std::uint32_t mask = 0;
    // The counts are compared for inequality, so a count that wrapped or was reset also sets its
    // bit. For example, parity going from 3 to 5 gives ErrParity (0x0004).
    if (after.rxOverflow != before.rxOverflow) mask |= ErrRxOver;
    if (after.overrun != before.overrun) mask |= ErrOverrun;
    if (after.parity != before.parity) mask |= ErrParity;
    if (after.frame != before.frame) mask |= ErrFrame;
    if (after.brk != before.brk) mask |= ErrBreak;
    return mask;
}

} // namespace kvr::serial::backend
