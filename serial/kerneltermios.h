#pragma once

#include <cstdint>
#include <optional>

// Writing line settings through termios2, apart from the termios code:
// <asm/termbits.h> cannot be included beside <termios.h>.
//
// termios2 gives rates that have no termios constant (BOTHER), and its answer
// is the driver's own: the C library's tcsetattr reports a failure when a
// pseudo-terminal drops parity or byte size and nothing else changed, so its
// result would depend on the earlier settings of the line.
namespace kvr::serial::backend {

struct LineFlags {
    std::uint32_t iflag = 0;
    std::uint32_t oflag = 0;
    std::uint32_t cflag = 0;  // without the rate bits
    std::uint32_t lflag = 0;
    std::uint8_t vmin = 0;
    std::uint8_t vtime = 0;
};

// Applies the flags and the rate: speedCode is the termios constant for the
// rate, or empty to send baud as a custom rate.
bool writeLineSettings(int fd, const LineFlags& flags, std::optional<std::uint32_t> speedCode,
                       std::uint32_t baud);
std::optional<std::uint32_t> customSpeed(int fd);

} // namespace kvr::serial::backend
