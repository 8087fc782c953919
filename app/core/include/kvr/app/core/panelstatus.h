#pragma once
// What the status strip of the user panel shows, in the operator's texts:
// the line and its settings, the controller's address, how the line fares,
// the age of the last answer, the writes still to go and the recording.

#include "kvr/app/core/exchange.h"
#include "kvr/app/setupfile.h"
#include "kvr/app/valuetables.h"

#include <cstdint>
#include <string>

namespace kvr::app {

struct PanelStatus {
    LinkState state = LinkState::Retrying;
    std::string stateText;  // "IN LINEA", "NUOVI TENTATIVI", "LINEA PERSA"
    std::string line;       // "COM1 9600 8E1"
    std::string address;    // "INDIRIZZO 1"
    std::string lastAnswer; // "ULTIMA RISPOSTA 0.4 s", or that none came yet
    std::string writes;     // "DA SCRIVERE 2"; empty when none waits
    std::string recording;  // "REGISTRAZIONE trend.csv"; empty when none runs
};

// "9600 8E1": the baud rate, then data bits, parity letter and stop bits.
std::string lineSettingsText(const TSPort& port);
// How long ago, for a person: "0.4 s" below 10 s, "42 s" below two minutes,
// then "3 min".
std::string ageText(std::uint32_t ms);

// GUI thread (string-table texts). now is the clock's tick.
PanelStatus panelStatus(const TExchange& exchange, const TSPort& port, int address,
                        const ValueTables& tables, const std::string& recordingPath,
                        std::uint32_t now);

} // namespace kvr::app
