#pragma once

// The serial devices of this machine, as Qt Serial Port finds them
// (QSerialPortInfo: node, USB maker, model, serial number, vendor and product
// id; legacy ttyS nodes without hardware are left out), with the stable name
// under /dev/serial/by-id and the kernel driver beside them.
//
// Threads: GUI thread only.

#include "kvr/app/core/serialdevices.h"

namespace kvr::app {

class SystemCatalogue final : public DeviceCatalogue {
  public:
    std::vector<SerialDevice> devices() const override;
};

// The program's catalogue: the system's, or the file that
// KVR630_FAKE_SERIAL_DEVICES names (tests and pictures only).
DeviceCatalogue& ProgramCatalogue();

// /D on the command line: the table of COM numbers and devices on standard
// output, in the terminal's character set.
void ListPorts(const std::string& programDir);

} // namespace kvr::app
