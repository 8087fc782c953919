#pragma once

#include "kvr/portaccess.h"

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>

// The few calls through which a port slot reaches a serial device. The POSIX
// implementation lives in backend_posix.cpp (termios and ioctls), with the
// termios2 reading and writing of a line's modes in kerneltermios.cpp.
//
// Threads: every call acts on the descriptor it is given and keeps no state;
// a slot calls them from the one thread that uses that slot.
namespace kvr::serial::backend {

// Settings as the caller's codes give them: parity 0 none, 1 odd, 2 even,
// 3 mark, 4 space; stop bits 0 one, 1 one and a half, 2 two.
struct LineSettings {
    std::uint32_t baud = 0;
    std::uint8_t parity = 0;
    std::uint8_t byteSize = 0;
    std::uint8_t stopBits = 0;

    bool operator==(const LineSettings&) const = default;
};

// A line's termios modes as plain numbers, so that the mapping of settings to
// modes and back can be checked without a device. The flags are the termios
// ones; cflag leaves out the rate bits, which rateCode and baud stand for.
struct LineModes {
    std::uint32_t iflag = 0;
    std::uint32_t oflag = 0;
    std::uint32_t cflag = 0;
    std::uint32_t lflag = 0;
    std::uint8_t vmin = 0;
    std::uint8_t vtime = 0;
    // The termios constant of the rate (B9600 ...), or empty for a rate that
    // has none, which the line then runs at as a custom rate (BOTHER) of baud.
    std::optional<std::uint32_t> rateCode;
    std::uint32_t baud = 0; // bits per second
};

// The modes that give settings, starting from the line's current modes: raw
// both ways, no flow control, parity checked, damaged bytes and breaks
// dropped, the rest of current kept. Empty when no termios line can take the
// settings: rate 0, a parity code above 4, a byte size outside 5 to 8, one and
// a half stop bits, a stop-bits code above 2, or two stop bits with 5 data
// bits (a UART sends one and a half there).
std::optional<LineModes> mapSettings(const LineModes& current, const LineSettings& settings);
// The settings a line with these modes runs at (two stop bits with 5 data bits
// read as one and a half). Empty when the rate is not known.
std::optional<LineSettings> decodeSettings(const LineModes& modes);

// The driver's running counts of line errors (TIOCGICOUNT).
struct LineCounters {
    std::uint32_t rxOverflow = 0;
    std::uint32_t overrun = 0;
    std::uint32_t parity = 0;
    std::uint32_t frame = 0;
    std::uint32_t brk = 0;
};

struct Status {
    bool ok = false; // the queue sizes could be asked
    int err = 0;     // errno when they could not
    std::uint32_t inQueue = 0;
    std::uint32_t outQueue = 0;
    bool countersKnown = false; // the driver keeps line-error counts
    LineCounters counters;
};

struct Transfer {
    bool ok = false;
    std::int32_t count = 0; // bytes that went through, also after a failure
    int err = 0;            // errno of a failure
};

enum class Line { Rts, Dtr };

// Line-error mask bits, as the port slot counts them.
inline constexpr std::uint32_t ErrRxOver = 0x0001;
inline constexpr std::uint32_t ErrOverrun = 0x0002;
inline constexpr std::uint32_t ErrParity = 0x0004;
inline constexpr std::uint32_t ErrFrame = 0x0008;
inline constexpr std::uint32_t ErrBreak = 0x0010;
inline constexpr std::uint32_t ErrTxFull = 0x0100;

// Target of COMn: the entry "COMn" in deviceDir, else in programDir + "dev",
// else /dev/ttyS<n-1>. An entry counts even when its link points nowhere, so
// that a configured adapter that is gone is not swapped for another port. A
// link whose text names a gateway ("tcp://gw1:4001", "rfc2217://gw1:4001")
// gives that text.
std::string resolveDevice(int port, const std::string& deviceDir, const std::string& programDir);
// The same with LINEDRV_DEVICE_DIR and the folder of the running program.
std::string devicePath(int port);

// Opens the device exclusively, raw, without blocking. Answers the descriptor
// (never 0) or 0 when the device cannot be had, with the errno of the step
// that failed in err (EWOULDBLOCK when another program holds its lock) and,
// when path leads to something that is no terminal, what it is in kind
// (ENOTTY or EISDIR in err then).
int openDevice(const std::string& path, int* err = nullptr, DeviceKind* kind = nullptr);
bool closeDevice(int fd);

bool applySettings(int fd, const LineSettings& settings);
std::optional<LineSettings> readSettings(int fd);
bool setLine(int fd, Line line, bool raise);

// What a status query asks of the driver beyond the input queue. A caller
// that knows the output queue is empty (nothing written since it was last
// seen empty), or that the driver keeps no line-error counts, leaves that
// question out and gets 0 or no counts for it.
struct StatusQuery {
    bool outQueue = true;
    bool counters = true;
};
Status queryStatus(int fd, StatusQuery ask = {});
// Never waits: reads what is there, up to count bytes.
Transfer readBytes(int fd, std::uint8_t* buffer, std::int32_t count);
// Writes everything, waiting while the driver's buffer is full; fails when the
// device takes nothing for a while.
Transfer writeBytes(int fd, const std::uint8_t* data, std::int32_t count);
// A waker ends a wait from another thread. Its signal is kept until a wait
// takes it, so a signal given just before the wait begins is not lost.
// makeWaker answers -1 when none can be made; the waits then only time out.
int makeWaker();
void signalWaker(int waker);
// Gives a waker back; -1 is left alone.
void closeWaker(int waker);

enum class WaitResult { Input, Quiet, HungUp, Changed };
// Input as soon as a byte waits; Quiet once ms have passed or the waker was
// signalled; HungUp at once when the device hung up or failed (the caller
// closes it: waiting on it again would answer at once for ever).
WaitResult waitInput(int fd, int waker, std::int32_t ms);
// Takes a signal of the waker; false when none was given (or no waker).
bool takeSignal(int waker);
// Whole milliseconds from now until the time, rounded up, at least 0: what a
// poll() that must not wake before the time waits.
int msUntil(std::chrono::steady_clock::time_point deadline);
// Waits ms or until the waker is signalled (-1: no waker).
void idleWait(int waker, std::int32_t ms);
// As idleWait, and Changed as soon as the watch descriptor turns readable
// (-1: no watch). The caller takes the changes.
WaitResult waitForChange(int waker, int watch, std::int32_t ms);

// Mask of the line errors whose counts grew from before to after.
std::uint32_t errorMaskBetween(const LineCounters& before, const LineCounters& after);

} // namespace kvr::serial::backend
