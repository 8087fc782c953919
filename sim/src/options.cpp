#include "kvr/sim/options.h"

#include <charconv>
#include <stdexcept>

namespace kvr::sim {

namespace {

using std::chrono::milliseconds;

[[noreturn]] void bad(const std::string& why) {
    throw std::invalid_argument(why);
}

unsigned number(const std::string& option, const std::string& value, unsigned max) {
    unsigned v = 0;
    const auto [end, ec] = std::from_chars(value.data(), value.data() + value.size(), v);
    if (value.empty() || ec != std::errc() || end != value.data() + value.size() || v > max)
        bad(option + ": '" + value + "' is not a number from 0 to " + std::to_string(max));
    return v;
}

// A version character is value + 0x30 modulo 256: values up to 207 travel intact.
constexpr unsigned versionMax = 207;

struct TextOption {
    const char* name;
    std::string Options::*field;
};

constexpr TextOption textOptions[] = {
    {"--ui", &Options::uiFile},
    {"--link", &Options::link},
    {"--state", &Options::stateFile},
    {"--init", &Options::initFile},
};

struct NumberOption {
    const char* name;
    unsigned max;
    void (*set)(Options&, unsigned);
};

constexpr NumberOption numberOptions[] = {
    {"--address", 255, [](Options& o, unsigned v) { o.address = static_cast<std::uint8_t>(v); }},
    {"--product", versionMax, [](Options& o, unsigned v) { o.version.product = v; }},
    {"--firmware", versionMax, [](Options& o, unsigned v) { o.version.firmware = v; }},
    {"--key", versionMax, [](Options& o, unsigned v) { o.version.keyRevision = v; }},
    {"--hardware", versionMax, [](Options& o, unsigned v) { o.version.hardware = v; }},
    {"--turnaround", 60000, [](Options& o, unsigned v) { o.turnaround = milliseconds(v); }},
    {"--drift-ms", 3600000, [](Options& o, unsigned v) { o.drift = milliseconds(v); }},
    {"--seed", 0xFFFFFFFFu, [](Options& o, unsigned v) { o.seed = v; }},
};

bool known(const std::string& option) {
    for (const TextOption& t : textOptions)
        if (option == t.name) return true;
    for (const NumberOption& n : numberOptions)
        if (option == n.name) return true;
    return option == "--baud" || option == "--line" || option == "--fault" || option == "--variant";
}

void apply(Options& o, const std::string& option, const std::string& value) {
    for (const TextOption& t : textOptions) {
        if (option == t.name) {
            o.*t.field = value;
            return;
        }
    }
    for (const NumberOption& n : numberOptions)
        if (option == n.name) return n.set(o, number(option, value, n.max));
    if (option == "--fault") {
        o.faults.push_back(parseFault(value));
    } else if (option == "--variant") {
        if (value.size() != 1) bad(option + ": give one character");
        o.version.variant = static_cast<std::uint8_t>(value[0]);
    } else {
        o.line = parseLine(value);
    }
}

} // namespace

Options parseOptions(int argc, const char* const* argv) {
    Options o;
    for (int i = 1; i < argc; ++i) {
        std::string option = argv[i];
        if (option == "--help" || option == "-h") {
            o.help = true;
            return o;
        }
        if (option == "--trace") {
            o.trace = true;
            continue;
        }
        std::string value;
        const std::size_t eq = option.find('=');
        if (eq != std::string::npos) {
            value = option.substr(eq + 1);
            option.resize(eq);
        }
        if (!known(option)) bad("unknown option '" + option + "'");
        if (eq == std::string::npos) {
            if (i + 1 >= argc) bad(option + " needs a value");
            value = argv[++i];
        }
        apply(o, option, value);
    }
    if (o.uiFile.empty()) bad("--ui FILE is required");
    return o;
}

const char* usageText() {
    return "usage: kvr630sim --ui FILE [--link PATH] [--address N] [--state FILE] [--init FILE]\n"
           "                 [--product N] [--firmware N] [--key N] [--hardware N] [--variant C]\n"
           "                 [--baud N | --line BAUD,PARITY,BITS,STOP] [--turnaround MS]\n"
           "                 [--drift-ms MS] [--seed N] [--trace]\n"
           "                 [--fault KIND:rate=P|nth=N[,PARAM=V...]]...\n"
           "faults: silence, gap[ms=,at=], checksum, bel, noise[byte=], truncate[keep=],\n"
           "        oversize[len=], vanish[ms=]; see sim/README.md\n";
}

} // namespace kvr::sim
