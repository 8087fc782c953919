#pragma once

#include "kvr/serial/serialport.h"

#include <memory>

namespace kvr::serial {

inline constexpr int PortCount = 10;

// The library's ten ports, the ones its exported calls name by number: port
// n serves COMn, port 0 names no port. A protocol server that works on COMn
// holds the same port by handle, so that the exported calls and the traffic
// monitor see its traffic. The ports live as long as the process.
// index must lie in 0 to PortCount - 1.
std::shared_ptr<ESerialPort> tablePort(int index);
ESerialPort& portSlot(int index);

// The port for an export's port number, or nullptr outside the table.
ESerialPort* findSlot(int port);

} // namespace kvr::serial
