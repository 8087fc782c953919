#pragma once

// The simulator's command line.

#include "kvr/sim/faults.h"
#include "kvr/sim/linetiming.h"
#include "kvr/sim/wire.h"

#include <chrono>
#include <cstdint>
#include <string>
#include <vector>

namespace kvr::sim {

// One controller on the line, as the command line sets it up.
struct ControllerSetup {
    std::uint8_t address = 1;
    VersionInfo version;
    std::string stateFile; // empty without --state
};

// --clamp: the controller's own limits of one variable. A write outside
// them is acknowledged, and the variable keeps the nearest limit.
struct ClampRule {
    char type = 'A';
    std::uint8_t address = 0;
    std::int16_t low = 0;
    std::int16_t high = 0;
};

// "I40=0..100", "A21=-50..500"; throws std::invalid_argument.
ClampRule parseClamp(const std::string& text);

struct Options {
    std::string uiFile;
    std::string link;
    std::string stateFile;
    std::string initFile;
    // One per address of --address, in its order; a single one by default.
    std::vector<ControllerSetup> controllers{ControllerSetup{}};
    LineSettings line;
    std::chrono::milliseconds turnaround{0};
    std::chrono::milliseconds drift{1000};
    std::uint32_t seed = 1;
    std::vector<FaultRule> faults;
    std::vector<ClampRule> clamps;
    bool trace = false;
    bool help = false;
};

// The addresses of --address: "3", "3,17,200", "1-4,9". A single address
// may be 0 to 255, as it always could; in a list of more than one each must
// be 0 to 207, the addresses the operator program can set. Throws
// std::invalid_argument with a message for the operator.
std::vector<std::uint8_t> parseAddresses(const std::string& text);

// Throws std::invalid_argument with a message for the operator.
Options parseOptions(int argc, const char* const* argv);

const char* usageText();

} // namespace kvr::sim
