/*
 * Lists the system's serial devices through QSerialPortInfo as SerialDevice records and prints
 * them as a table. ProgramCatalogue() picks the source once per process. It uses a FileCatalogue
 * named by the FakeDevicesVariable environment variable when that is set and not empty, and the
 * system's ports otherwise.
 */
#include "kvr/app/shell/serialcatalogue.h"

#include "kvr/app/encoding.h"

#include <QSerialPortInfo>
#include <cstdlib>
#include <iostream>
#include <memory>
#include <sstream>

namespace kvr::app {

namespace {

// Names are trimmed and converted to Latin-1.
std::string latin1(const QString& text) {
    return text.trimmed().toLatin1().toStdString();
}

SerialDevice deviceOf(const QSerialPortInfo& info) {
    SerialDevice d;
    d.node = latin1(info.systemLocation());
    d.byId = findById(d.node);
    d.maker = latin1(info.manufacturer());
    d.model = latin1(info.description());
    d.serialNumber = latin1(info.serialNumber());
    // The ids are set only when Qt reports them; otherwise the fields keep their defaults.
    if (info.hasVendorIdentifier()) d.vendorId = info.vendorIdentifier();
    if (info.hasProductIdentifier()) d.productId = info.productIdentifier();
    d.driver = driverOf(d.node);
    return d;
}

} // namespace

std::vector<SerialDevice> SystemCatalogue::devices() const {
    std::vector<SerialDevice> found;
    for (const QSerialPortInfo& info : QSerialPortInfo::availablePorts())
        found.push_back(deviceOf(info));
    return found;
}

DeviceCatalogue& ProgramCatalogue() {
    // Built on the first call only, so a later change to the environment variable has no effect.
    static const std::unique_ptr<DeviceCatalogue> catalogue =
        []() -> std::unique_ptr<DeviceCatalogue> {
        const char* fake = std::getenv(FakeDevicesVariable);
        if (fake && *fake) return std::make_unique<FileCatalogue>(fake);
        return std::make_unique<SystemCatalogue>();
    }();
    return *catalogue;
}

void ListPorts(const std::string& programDir) {
    std::ostringstream table;
    printPortTable(table, ProgramCatalogue().devices(), deviceDirFromEnvironment(), programDir);
    // The table is built in full first and then written in one piece after terminal conversion.
    std::cout << terminalText(table.str()) << std::flush;
}

} // namespace kvr::app
