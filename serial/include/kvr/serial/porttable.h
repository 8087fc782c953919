#pragma once

#include "kvr/serial/serialport.h"

namespace kvr::serial {

inline constexpr int PortCount = 10;

// The library's ten port slots; slot n serves COMn, slot 0 names no port.
// index must lie in 0 to PortCount - 1. The slots live as long as the library.
ESerialPort& portSlot(int index);

// The slot for an export's port number, or nullptr outside the table.
ESerialPort* findSlot(int port);

} // namespace kvr::serial
