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

struct Options {
    std::string uiFile;
    std::string link;
    std::string stateFile;
    std::string initFile;
    std::uint8_t address = 1;
    VersionInfo version;
    LineSettings line;
    std::chrono::milliseconds turnaround{0};
    std::chrono::milliseconds drift{1000};
    std::uint32_t seed = 1;
    std::vector<FaultRule> faults;
    bool trace = false;
    bool help = false;
};

// Throws std::invalid_argument with a message for the operator.
Options parseOptions(int argc, const char* const* argv);

const char* usageText();

} // namespace kvr::sim
