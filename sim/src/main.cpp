#include "kvr/sim/options.h"
#include "kvr/sim/simfile.h"
#include "kvr/sim/simulator.h"
#include "kvr/sim/statefile.h"
#include "kvr/sim/trace.h"
#include "kvr/sim/uidef.h"
#include "kvr/sim/variables.h"

#include <csignal>
#include <cstdio>
#include <stdexcept>

using namespace kvr::sim;

namespace {

void warn(const std::string& text) {
    std::fprintf(stderr, "kvr630sim: %s\n", text.c_str());
}

int simulate(const Options& o) {
    // Refused before anything is read or opened, as a wrong option is.
    if (!o.stateFile.empty())
        if (const std::string there = stateFileRefusal(o.stateFile); !there.empty())
            throw WrongFile("the state file " + o.stateFile + " is " + there +
                            ": it is written only as a regular file or where nothing is");
    const UiDefinition def = readUiDefinition(o.uiFile);
    Variables vars(def);
    for (const std::string& name : vars.skippedRows())
        warn("row '" + name + "' left out: its type is not A, I or D, or its address is 0");
    if (!o.initFile.empty())
        for (const std::string& line : applyValuesFile(o.initFile, vars))
            warn(line + ": no such variable, ignored");
    Simulator sim(o, vars);
    return sim.run();
}

} // namespace

int main(int argc, char** argv) {
    std::signal(SIGPIPE, SIG_IGN);
    Options options;
    try {
        options = parseOptions(argc, argv);
    } catch (const std::invalid_argument& e) {
        warn(e.what());
        std::fputs(usageText(), stderr);
        return 2;
    }
    if (options.help) {
        std::fputs(usageText(), stdout);
        return 0;
    }
    enableTrace(options.trace);
    try {
        return simulate(options);
    } catch (const WrongFile& e) {
        warn(e.what());
        return 2;
    } catch (const std::exception& e) {
        warn(e.what());
        return 1;
    }
}
