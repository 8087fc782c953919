#include "kerneltermios.h"

#include <asm/termbits.h>
#include <sys/ioctl.h>

namespace kvr::serial::backend {

bool writeLineSettings(int fd, const LineFlags& flags, std::optional<std::uint32_t> speedCode,
                       std::uint32_t baud) {
    termios2 t{};
    if (::ioctl(fd, TCGETS2, &t) != 0) return false;
    t.c_iflag = flags.iflag;
    t.c_oflag = flags.oflag;
    t.c_lflag = flags.lflag;
    // No input rate of its own (CIBAUD 0): the line runs at one rate.
    t.c_cflag = (flags.cflag & ~(CBAUD | CIBAUD)) | (speedCode ? *speedCode : BOTHER);
    t.c_ispeed = t.c_ospeed = baud;
    t.c_cc[VMIN] = flags.vmin;
    t.c_cc[VTIME] = flags.vtime;
    return ::ioctl(fd, TCSETS2, &t) == 0;
}

std::optional<std::uint32_t> customSpeed(int fd) {
    termios2 t{};
    if (::ioctl(fd, TCGETS2, &t) != 0) return std::nullopt;
    return t.c_ospeed;
}

} // namespace kvr::serial::backend
