/*
 * Turns argv into Options: each --name VALUE or --name=VALUE pair is looked up in fixed tables of
 * text, number and version options, or handed to a dedicated parser for faults, clamps, addresses
 * and the line setting. The version lists and the address list wait in a Given record during
 * parsing; layOut then builds one ControllerSetup per address, giving each its state file path and
 * versions. A later occurrence of an option replaces an earlier one, except --fault and --clamp,
 * which accumulate. Every mistake throws std::invalid_argument with a message naming the option.
 */
#include "kvr/sim/options.h"

#include "kvr/sim/statefile.h"

#include <algorithm>
#include <charconv>
#include <optional>
#include <stdexcept>

namespace kvr::sim {

namespace {

using std::chrono::milliseconds;

[[noreturn]] void bad(const std::string& why) {
    throw std::invalid_argument(why);
}

// from_chars takes no sign, no leading spaces and no value beyond unsigned; requiring end to reach
// the end of the text also refuses trailing characters such as 12x.
std::optional<unsigned> digits(const std::string& text) {
    unsigned v = 0;
    const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), v);
    if (text.empty() || ec != std::errc() || end != text.data() + text.size()) return std::nullopt;
    return v;
}

unsigned number(const std::string& option, const std::string& value, unsigned max) {
    const std::optional<unsigned> v = digits(value);
    if (!v || *v > max)
        bad(option + ": '" + value + "' is not a number from 0 to " + std::to_string(max));
    return *v;
}

// Splits on every comma and keeps empty items: 'a,,b' gives three items and an empty text gives
// one empty item, which the callers here report as errors.
std::vector<std::string> splitCommas(const std::string& text) {
    std::vector<std::string> items;
    std::size_t from = 0;
    for (std::size_t comma; (comma = text.find(',', from)) != std::string::npos; from = comma + 1)
        items.push_back(text.substr(from, comma - from));
    items.push_back(text.substr(from));
    return items;
}

// A version character is value + 0x30 modulo 256: values up to 207 travel intact.
constexpr unsigned VersionMax = 207;
// The operator program reads a network address above 207 as 1.
constexpr unsigned BusAddressMax = 207;

// Maps an option name to the Options string member it sets, through a pointer to member.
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

// max bounds the value before set stores it; --seed allows anything up to 0xFFFFFFFF.
struct NumberOption {
    const char* name;
    unsigned max;
    void (*set)(Options&, unsigned);
};

constexpr NumberOption numberOptions[] = {
    {"--turnaround", 60000, [](Options& o, unsigned v) { o.turnaround = milliseconds(v); }},
    {"--drift-ms", 3600000, [](Options& o, unsigned v) { o.drift = milliseconds(v); }},
    {"--seed", 0xFFFFFFFFu, [](Options& o, unsigned v) { o.seed = v; }},
};

// The version options: one value for every controller, or one per address.
struct VersionOption {
    const char* name;
    void (*set)(VersionInfo&, unsigned);
};

constexpr VersionOption versionOptions[] = {
    {"--product", [](VersionInfo& v, unsigned n) { v.product = n; }},
    {"--firmware", [](VersionInfo& v, unsigned n) { v.firmware = n; }},
    {"--key", [](VersionInfo& v, unsigned n) { v.keyRevision = n; }},
    {"--hardware", [](VersionInfo& v, unsigned n) { v.hardware = n; }},
    {"--variant", [](VersionInfo& v, unsigned n) { v.variant = static_cast<std::uint8_t>(n); }},
};

// What the command line said before it is laid out per controller: the
// version lists can only be matched to the addresses once both are known.
struct Given {
    // Without --address the list holds the single address 1.
    std::vector<std::uint8_t> addresses{1};
    // Each version option keeps only its latest list, paired with its table entry so layOut can
    // call that entry's setter.
    std::vector<std::pair<const VersionOption*, std::vector<unsigned>>> versions;
};

std::vector<unsigned> versionValues(const std::string& option, const std::string& value) {
    std::vector<unsigned> values;
    // A single character is the variant itself, a comma among them.
    if (option == "--variant" && value.size() == 1) return {static_cast<unsigned char>(value[0])};
    for (const std::string& item : splitCommas(value)) {
        if (option != "--variant") {
            values.push_back(number(option, item, VersionMax));
        } else if (item.size() != 1) {
            bad(option + ": give one character, or one per address separated by commas");
        } else {
            values.push_back(static_cast<unsigned char>(item[0]));
        }
    }
    return values;
}

// parseOptions calls this before taking the value, so an unknown option is reported even when it
// is the last argument.
bool known(const std::string& option) {
    for (const TextOption& t : textOptions)
        if (option == t.name) return true;
    for (const NumberOption& n : numberOptions)
        if (option == n.name) return true;
    for (const VersionOption& v : versionOptions)
        if (option == v.name) return true;
    return option == "--baud" || option == "--line" || option == "--fault" ||
           option == "--address" || option == "--clamp";
}

void apply(Options& o, Given& given, const std::string& option, const std::string& value) {
    for (const TextOption& t : textOptions) {
        if (option == t.name) {
            o.*t.field = value;
            return;
        }
    }
    for (const NumberOption& n : numberOptions)
        if (option == n.name) return n.set(o, number(option, value, n.max));
    for (const VersionOption& v : versionOptions) {
        if (option == v.name) {
            // The last one given counts, as for every other option.
            std::erase_if(given.versions, [&](const auto& g) { return g.first == &v; });
            given.versions.emplace_back(&v, versionValues(option, value));
            return;
        }
    }
    if (option == "--fault") {
        o.faults.push_back(parseFault(value));
    } else if (option == "--clamp") {
        o.clamps.push_back(parseClamp(value));
    } else if (option == "--address") {
        given.addresses = parseAddresses(value);
    } else {
        o.line = parseLine(value);
    }
}

void layOut(Options& o, const Given& given) {
    const std::size_t n = given.addresses.size();
    // Controllers follow the order of --address, which is also the order in which per-address
    // version values are matched.
    o.controllers.assign(n, ControllerSetup{});
    for (std::size_t i = 0; i < n; ++i) {
        ControllerSetup& c = o.controllers[i];
        c.address = given.addresses[i];
        if (!o.stateFile.empty())
            c.stateFile = n == 1 ? o.stateFile : controllerStatePath(o.stateFile, c.address);
    }
    for (const auto& [option, values] : given.versions) {
        // A list of one value applies to all; otherwise it needs exactly one per address, so with
        // --address 1-4 the value --firmware 3,4 is refused.
        if (values.size() != 1 && values.size() != n)
            bad(std::string(option->name) + ": " + std::to_string(values.size()) + " values for " +
                std::to_string(n) + (n == 1 ? " address" : " addresses") +
                "; give one value for all, or one per address in the order of --address");
        for (std::size_t i = 0; i < n; ++i)
            option->set(o.controllers[i].version, values[values.size() == 1 ? 0 : i]);
    }
}

std::optional<std::int16_t> signedValue(const std::string& text) {
    int v = 0;
    const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), v);
    // Parsed as int and then bounded, so 40000 is refused rather than wrapped; a leading '-' is
    // accepted.
    if (text.empty() || ec != std::errc() || end != text.data() + text.size() || v < -32768 ||
        v > 32767)
        return std::nullopt;
    return static_cast<std::int16_t>(v);
}

} // namespace

ClampRule parseClamp(const std::string& text) {
    // wrong always throws through bad; its ClampRule return type only lets each check read as a
    // return.
    const auto wrong = [&text](const std::string& why) -> ClampRule {
        bad("--clamp " + text + ": " + why);
    };
    const std::size_t eq = text.find('=');
    // The '..' is searched for after the '=', so dots found before it cannot split the limits.
    const std::size_t dots = text.find("..", eq == std::string::npos ? 0 : eq);
    if (text.size() < 2 || eq == std::string::npos || dots == std::string::npos)
        return wrong("give TYPE ADDRESS=LOW..HIGH, such as I40=0..100");
    ClampRule rule;
    rule.type = text[0];
    if (rule.type != 'A' && rule.type != 'I') return wrong("the type is A or I");
    // The address is the text between the type letter and '=', so I=0..1 gives an empty address,
    // which digits refuses.
    const std::optional<unsigned> address = digits(text.substr(1, eq - 1));
    if (!address || *address < 1 || *address > 255)
        return wrong("the address is a number from 1 to 255");
    rule.address = static_cast<std::uint8_t>(*address);
    // For I40=-5..20, eq is 3 and dots is 6, so low is the two characters "-5" and high is "20".
    const std::optional<std::int16_t> low = signedValue(text.substr(eq + 1, dots - eq - 1));
    const std::optional<std::int16_t> high = signedValue(text.substr(dots + 2));
    if (!low || !high) return wrong("the limits are numbers from -32768 to 32767");
    if (*low > *high) return wrong("the low limit is above the high one");
    rule.low = *low;
    rule.high = *high;
    return rule;
}

std::vector<std::uint8_t> parseAddresses(const std::string& text) {
    const std::string option = "--address";
    if (text.empty()) bad(option + ": give an address, or a list such as 3,17,200 or 1-4,9");
    const std::vector<std::string> items = splitCommas(text);
    // A lone address without a dash may go up to 255; only a list or a range is held to the bus
    // limit of 207.
    if (items.size() == 1 && text.find('-') == std::string::npos)
        return {static_cast<std::uint8_t>(number(option, text, 255))};
    std::vector<std::uint8_t> addresses;
    // Adds one address and refuses any above the bus limit and any repeat, whether listed twice or
    // from overlapping ranges: 1-4,3 fails on 3.
    const auto add = [&](unsigned a) {
        if (a > BusAddressMax)
            bad(option + ": " + std::to_string(a) + " is above " + std::to_string(BusAddressMax) +
                ", the highest address of a controller on a bus");
        if (std::find(addresses.begin(), addresses.end(), a) != addresses.end())
            bad(option + ": " + std::to_string(a) + " is given twice");
        addresses.push_back(static_cast<std::uint8_t>(a));
    };
    for (const std::string& item : items) {
        if (item.empty()) bad(option + ": an empty item in '" + text + "'");
        const std::size_t dash = item.find('-');
        // Without a dash, substr(0, npos) is the whole item and last equals first.
        const std::optional<unsigned> first = digits(item.substr(0, dash));
        const std::optional<unsigned> last =
            dash == std::string::npos ? first : digits(item.substr(dash + 1));
        if (!first || !last)
            bad(option + ": '" + item + "' is not an address or a range such as 1-4");
        if (*last < *first) bad(option + ": the range " + item + " runs backwards");
        // A range that reaches past 207 gets its own message; a single item above 207 falls
        // through to add, which names the address.
        if (*last > BusAddressMax && *first != *last)
            bad(option + ": the range " + item + " runs above " + std::to_string(BusAddressMax) +
                ", the highest address of a controller on a bus");
        // Ranges end at 207 at most, so a cannot wrap; a single item above 207 makes add throw on
        // the first pass.
        for (unsigned a = *first; a <= *last; ++a)
            add(a);
    }
    return addresses;
}

Options parseOptions(int argc, const char* const* argv) {
    Options o;
    Given given;
    for (int i = 1; i < argc; ++i) {
        std::string option = argv[i];
        // --help ends parsing at once, so options after it are not checked and --ui is not
        // required.
        if (option == "--help" || option == "-h") {
            o.help = true;
            return o;
        }
        if (option == "--trace") {
            o.trace = true;
            continue;
        }
        std::string value;
        // The value is everything after the first '=', so --clamp=I40=0..100 gives the option
        // --clamp and the value I40=0..100.
        const std::size_t eq = option.find('=');
        if (eq != std::string::npos) {
            value = option.substr(eq + 1);
            option.resize(eq);
        }
        if (!known(option)) bad("unknown option '" + option + "'");
        if (eq == std::string::npos) {
            // A value in the next argument is taken as it stands, even one that starts with --.
            if (i + 1 >= argc) bad(option + " needs a value");
            value = argv[++i];
        }
        apply(o, given, option, value);
    }
    // Checked after the loop so --ui may appear anywhere; layOut runs last because it needs the
    // final address list and --state.
    if (o.uiFile.empty()) bad("--ui FILE is required");
    layOut(o, given);
    return o;
}

const char* usageText() {
    return "usage: kvr630sim --ui FILE [--link PATH] [--address LIST] [--state FILE] [--init "
           "FILE]\n"
           "                 [--product N] [--firmware N] [--key N] [--hardware N] [--variant C]\n"
           "                 [--baud N | --line BAUD,PARITY,BITS,STOP] [--turnaround MS]\n"
           "                 [--drift-ms MS] [--seed N] [--trace]\n"
           "                 [--fault KIND:rate=P|nth=N[,PARAM=V...]]...\n"
           "                 [--clamp TYPEADDRESS=LOW..HIGH]...\n"
           "addresses: N, or a bus of controllers such as 3,17,200 or 1-4,9 (0 to 207);\n"
           "           the version options then take one value for all or one per address\n"
           "faults: silence, gap[ms=,at=], checksum, bel, noise[byte=], truncate[keep=],\n"
           "        oversize[len=], vanish[ms=]; see sim/README.md\n";
}

} // namespace kvr::sim
