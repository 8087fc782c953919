/*
 * Entry point of the simulator: it parses the command line, builds one Variables table per
 * controller from the UI definition, applies start values and clamp rules, then hands everything
 * to Simulator, whose run() gives the exit code. Usage mistakes and wrong files end with status 2
 * and other failures with 1, each reported as one line on stderr.
 */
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
#include <vector>

using namespace kvr::sim;

namespace {

void warn(const std::string& text) {
    std::fprintf(stderr, "kvr630sim: %s\n", text.c_str());
}

int simulate(const Options& o) {
    // Refused before anything is read or opened, as a wrong option is.
    for (const ControllerSetup& c : o.controllers)
        if (!c.stateFile.empty())
            if (const std::string there = stateFileRefusal(c.stateFile); !there.empty())
                throw WrongFile("the state file " + c.stateFile + " is " + there +
                                ": it is written only as a regular file or where nothing is");
    const UiDefinition def = readUiDefinition(o.uiFile);
    // With a single controller each table is built with address 0; only on a bus does each table
    // get its controller's own address.
    const bool bus = o.controllers.size() > 1;
    std::vector<Variables> vars;
    vars.reserve(o.controllers.size());
    for (const ControllerSetup& c : o.controllers)
        vars.emplace_back(def, bus ? c.address : 0);
    // Every table comes from the same UI definition, so the skipped rows are reported once, from
    // the first table.
    for (const std::string& name : vars.front().skippedRows())
        warn("row '" + name + "' left out: its type is not A, I or D, or its address is 0");
    if (!o.initFile.empty()) {
        for (const std::string& line : applyValuesFile(o.initFile, vars.front()))
            warn(line + ": no such variable, ignored");
        // The other tables take the same values silently, so each unknown name is warned about
        // only once.
        for (std::size_t i = 1; i < vars.size(); ++i)
            applyValuesFile(o.initFile, vars[i]);
    }
    // Each clamp rule is applied to every controller; a rule naming a variable missing from any
    // table stops the start with status 2.
    for (const ClampRule& c : o.clamps)
        for (Variables& v : vars)
            if (!v.clamp(c.type, c.address, c.low, c.high))
                throw std::invalid_argument(std::string("--clamp: no variable ") + c.type +
                                            std::to_string(c.address) + " in the UI file");
    Simulator sim(o, vars);
    return sim.run();
}

} // namespace

int main(int argc, char** argv) {
    // With SIGPIPE ignored, writing to a peer that has gone returns an error instead of ending the
    // process.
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
    } catch (const std::invalid_argument& e) {
        warn(e.what());
        return 2;
    } catch (const std::exception& e) {
        warn(e.what());
        return 1;
    }
}
