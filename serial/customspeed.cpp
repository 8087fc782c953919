/*
 * Sets and reads any line rate in bits per second through termios2 ioctls.
 */
#include "customspeed.h"

#include <asm/termbits.h>
#include <sys/ioctl.h>

namespace kvr::serial::backend {

bool setCustomSpeed(int fd, std::uint32_t baud) {
    termios2 t{};
    if (::ioctl(fd, TCGETS2, &t) != 0) return false;
    // Input rate bits sit at IBSHIFT. BOTHER in both halves makes c_ispeed and c_ospeed take
    // effect.
    t.c_cflag &= ~(CBAUD | (CBAUD << IBSHIFT));
    t.c_cflag |= BOTHER | (BOTHER << IBSHIFT);
    t.c_ispeed = t.c_ospeed = baud;
    return ::ioctl(fd, TCSETS2, &t) == 0;
}

std::optional<std::uint32_t> customSpeed(int fd) {
    termios2 t{};
    if (::ioctl(fd, TCGETS2, &t) != 0) return std::nullopt;
    return t.c_ospeed;
}

} // namespace kvr::serial::backend
