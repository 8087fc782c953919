#pragma once

#include <cstdint>
#include <optional>

// Rates that termios has no constant for, through termios2. Kept apart from
// the termios code: <asm/termbits.h> cannot be included beside <termios.h>.
namespace kvr::serial::backend {

bool setCustomSpeed(int fd, std::uint32_t baud);
std::optional<std::uint32_t> customSpeed(int fd);

} // namespace kvr::serial::backend
