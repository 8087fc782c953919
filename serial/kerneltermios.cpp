/*
 * Reads and writes a line's modes with the TCGETS2 and TCSETS2 ioctls, carrying the rate apart
 * from the control flags: a standard rate as its CBAUD code, any rate as a number. Writing reads
 * the driver's termios2 first, so the fields it does not set keep their values.
 */
#include "kerneltermios.h"

#include <asm/termbits.h>
#include <sys/ioctl.h>

namespace kvr::serial::backend {

std::optional<LineModes> readLineModes(int fd) {
    termios2 t{};
    if (::ioctl(fd, TCGETS2, &t) != 0) return std::nullopt;
    LineModes m;
    m.iflag = t.c_iflag;
    m.oflag = t.c_oflag;
    // The rate bits are cleared here so that cflag holds only modes; the rate travels in rateCode
    // and baud.
    m.cflag = t.c_cflag & ~(CBAUD | CIBAUD);
    m.lflag = t.c_lflag;
    m.vmin = t.c_cc[VMIN];
    m.vtime = t.c_cc[VTIME];
    const std::uint32_t code = t.c_cflag & CBAUD;
    // BOTHER marks a rate with no constant, so rateCode stays empty and only baud carries it.
    if (code != BOTHER) m.rateCode = code;
    m.baud = t.c_ospeed;
    return m;
}

bool writeLineModes(int fd, const LineModes& m) {
    termios2 t{};
    if (::ioctl(fd, TCGETS2, &t) != 0) return false;
    t.c_iflag = m.iflag;
    t.c_oflag = m.oflag;
    t.c_lflag = m.lflag;
    // No input rate of its own (CIBAUD 0): the line runs at one rate.
    t.c_cflag = (m.cflag & ~(CBAUD | CIBAUD)) | (m.rateCode ? (*m.rateCode & CBAUD) : BOTHER);
    t.c_ispeed = t.c_ospeed = m.baud;
    t.c_cc[VMIN] = m.vmin;
    t.c_cc[VTIME] = m.vtime;
    return ::ioctl(fd, TCSETS2, &t) == 0;
}

} // namespace kvr::serial::backend
