#pragma once

// Where a COM number leads: the entry "COMn" in the folder named by
// LINEDRV_DEVICE_DIR, else in the folder "dev" of the program directory, else
// /dev/ttyS<n-1>. An entry counts even when its link points nowhere, so that a
// configured adapter that is gone is not swapped for another port. Shared by
// the serial line library (which opens it) and the operator program (which
// shows and binds it).
//
// Threads: plain functions without shared state.

#include <string>

namespace kvr {

// The environment variable that names a device folder fixed from outside.
inline constexpr const char* DeviceDirVariable = "LINEDRV_DEVICE_DIR";

enum class ComSource {
    DeviceDir,  // the entry in the LINEDRV_DEVICE_DIR folder
    ProgramDir, // the entry in <program directory>/dev
    Legacy,     // no entry: /dev/ttyS<n-1>
};

struct ComEntry {
    std::string path;
    ComSource source = ComSource::Legacy;
};

// "COM3" for 3.
std::string comName(int port);

ComEntry lookupCom(int port, const std::string& deviceDir, const std::string& programDir);

// The value of LINEDRV_DEVICE_DIR, empty when it is not set.
std::string deviceDirFromEnvironment();

} // namespace kvr
