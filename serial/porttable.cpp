#include "kvr/serial/porttable.h"

#include <array>

namespace kvr::serial {

namespace {

using Table = std::array<std::shared_ptr<ESerialPort>, PortCount>;

// Never destroyed: a worker may still wait on a port while the process ends.
Table& table() {
    static Table* ports = [] {
        auto* made = new Table;
        for (auto& port : *made)
            port = std::make_shared<ESerialPort>();
        return made;
    }();
    return *ports;
}

} // namespace

std::shared_ptr<ESerialPort> tablePort(int index) {
    return table()[static_cast<std::size_t>(index)];
}

ESerialPort& portSlot(int index) {
    return *table()[static_cast<std::size_t>(index)];
}

ESerialPort* findSlot(int port) {
    return port >= 0 && port < PortCount ? &portSlot(port) : nullptr;
}

} // namespace kvr::serial
