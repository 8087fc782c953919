#pragma once

#include "kvr/serial/backend.h"

#include <optional>

// Reading and writing a line's modes through termios2, apart from the termios
// code: <asm/termbits.h> cannot be included beside <termios.h>.
//
// termios2 gives rates that have no termios constant (BOTHER), and its answer
// is the driver's own: the C library's tcsetattr reports a failure when a
// pseudo-terminal drops parity or byte size and nothing else changed, so its
// result would depend on the earlier settings of the line.
namespace kvr::serial::backend {

std::optional<LineModes> readLineModes(int fd);
// Applies the modes at once, the input at the output's rate; the control
// characters other than VMIN and VTIME stay as the line has them.
bool writeLineModes(int fd, const LineModes& modes);

} // namespace kvr::serial::backend
