/*
 * Builds the texts of the panel's status strip from the exchange, the serial line settings, the
 * tables and the recording path. It gives the link state, the line, the address and the age of the
 * last answer; the pending writes and the recording's file name are set only when there are any.
 */
#include "kvr/app/core/panelstatus.h"

#include "kvr/app/texts.h"

#include <cstdio>

namespace kvr::app {

std::string lineSettingsText(const TSPort& port) {
    static const char Parities[] = {'N', 'O', 'E', 'M', 'S'};
    // A parity index beyond the table shows as '?'; 9600 baud, 8 bits, parity 0 and one stop bit
    // give "9600 8N1".
    const char parity = port.parity < sizeof Parities ? Parities[port.parity] : '?';
    const int stopBits = port.stopBits == TwoStopBits ? 2 : 1;
    return std::to_string(port.baudRate) + " " + std::to_string(port.byteSize) + parity +
           std::to_string(stopBits);
}

std::string ageText(std::uint32_t ms) {
    char text[32];
    // Ages are truncated, never rounded: 3456 ms gives "3.4 s", 45000 ms gives "45 s", 250000 ms
    // gives "4 min".
    if (ms < 10000)
        std::snprintf(text, sizeof text, "%u.%u s", ms / 1000, ms % 1000 / 100);
    else if (ms < 120000)
        std::snprintf(text, sizeof text, "%u s", ms / 1000);
    else
        std::snprintf(text, sizeof text, "%u min", ms / 60000);
    return text;
}

namespace {

// The file's name without its folders.
std::string baseName(const std::string& path) {
    // Only '/' is taken as a folder separator; a path without one is returned whole.
    const auto slash = path.find_last_of('/');
    return slash == std::string::npos ? path : path.substr(slash + 1);
}

} // namespace

PanelStatus panelStatus(const TExchange& exchange, const TSPort& port, int address,
                        const ValueTables& tables, const std::string& recordingPath,
                        std::uint32_t now) {
    PanelStatus status;
    status.state = exchange.linkState();
    switch (status.state) {
    case LinkState::Answering: status.stateText = text("STRIP_ANSWERING"); break;
    case LinkState::Retrying: status.stateText = text("STRIP_RETRYING"); break;
    case LinkState::Lost: status.stateText = text("STRIP_LOST"); break;
    }
    status.line = "COM" + std::to_string(port.com) + " " + lineSettingsText(port);
    status.address = text("PANEL_ADDRESS") + " " + std::to_string(address);
    if (const auto tick = exchange.lastAnswerTick())
        status.lastAnswer = text("STRIP_LAST_ANSWER") + " " + ageText(now - *tick);
    else
        status.lastAnswer = text("STRIP_NO_ANSWER");
    if (const std::size_t writes = tables.writesPending())
        status.writes = text("STRIP_WRITES") + " " + std::to_string(writes);
    if (!recordingPath.empty())
        status.recording = text("STRIP_RECORDING") + " " + baseName(recordingPath);
    return status;
}

} // namespace kvr::app
