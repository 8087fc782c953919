/*
 * Turns a port number into its device target through lookupCom and comTarget.
 */
#include "kvr/comdevice.h"
#include "kvr/progdir.h"
#include "kvr/serial/backend.h"

namespace kvr::serial::backend {

std::string resolveDevice(int port, const std::string& deviceDir, const std::string& programDir) {
    return comTarget(lookupCom(port, deviceDir, programDir));
}

std::string devicePath(int port) {
    return resolveDevice(port, deviceDirFromEnvironment(), kvr::programDirectory());
}

} // namespace kvr::serial::backend
