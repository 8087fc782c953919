/*
 * Turns --fault arguments into checked FaultRules, picks the rule that takes a request, and
 * reworks an answer's bytes for it. parseFault finds the kind by name, sets its defaults, then
 * applies each NAME=VALUE after checking it belongs to the kind and lies in range. spoil works on
 * a copy and expects a sealed frame ending in ETX and two checksum characters.
 */
#include "kvr/sim/faults.h"

#include "kvr/protocol/frames.h"

#include <algorithm>
#include <charconv>
#include <stdexcept>

namespace kvr::sim {

using namespace kvr::protocol;

namespace {

struct KindName {
    FaultKind kind;
    const char* name;
};

constexpr KindName kindNames[] = {
    {FaultKind::Silence, "silence"},   {FaultKind::Gap, "gap"},
    {FaultKind::Checksum, "checksum"}, {FaultKind::Bel, "bel"},
    {FaultKind::Noise, "noise"},       {FaultKind::Truncate, "truncate"},
    {FaultKind::Oversize, "oversize"}, {FaultKind::Vanish, "vanish"},
};

[[noreturn]] void bad(const std::string& text, const std::string& why) {
    throw std::invalid_argument("--fault " + text + ": " + why);
}

// Takes decimal, or hexadecimal after 0x; the whole value must be digits, so '12ms', an empty
// value or a lone '0x' are refused, and from_chars reports a value too large for unsigned as an
// error.
unsigned number(const std::string& text, const std::string& value, unsigned min, unsigned max) {
    unsigned v = 0;
    const int base = value.rfind("0x", 0) == 0 ? 16 : 10;
    const char* first = value.data() + (base == 16 ? 2 : 0);
    const auto [end, ec] = std::from_chars(first, value.data() + value.size(), v, base);
    if (ec != std::errc() || end != value.data() + value.size() || first == end || v < min ||
        v > max)
        bad(text, "'" + value + "' is not a number from " + std::to_string(min) + " to " +
                      std::to_string(max));
    return v;
}

// The catch leaves p at -1 for the range check to refuse, trailing text leaves used short, and the
// negated test also refuses NaN.
double probability(const std::string& text, const std::string& value) {
    std::size_t used = 0;
    double p = -1;
    try {
        p = std::stod(value, &used);
    } catch (const std::exception&) {
    }
    if (used != value.size() || !(p >= 0.0 && p <= 1.0)) bad(text, "rate must be from 0 to 1");
    return p;
}

FaultKind kindOf(const std::string& text, const std::string& name) {
    for (const KindName& k : kindNames)
        if (name == k.name) return k.kind;
    bad(text, "unknown fault '" + name +
                  "' (silence, gap, checksum, bel, noise, truncate, oversize, vanish)");
}

void setDefaults(FaultRule& f) {
    f.ms = f.kind == FaultKind::Gap ? 1500 : 2000;
    f.byte = 0x55;
    f.length = 140;
}

bool takes(FaultKind kind, const std::string& key) {
    if (key == "rate" || key == "nth") return true;
    if (key == "ms") return kind == FaultKind::Gap || kind == FaultKind::Vanish;
    if (key == "at") return kind == FaultKind::Gap;
    if (key == "keep") return kind == FaultKind::Truncate;
    if (key == "len") return kind == FaultKind::Oversize;
    return key == "byte" && kind == FaultKind::Noise;
}

void setParam(FaultRule& f, const std::string& key, const std::string& value) {
    if (!takes(f.kind, key)) bad(f.text, "'" + key + "' does not go with this fault");
    // Kept apart because rate=0 leaves rate itself at 0; with nth, which is 0 only when absent, it
    // lets parseFault demand exactly one of the two.
    f.byRate = f.byRate || key == "rate";
    if (key == "rate") f.rate = probability(f.text, value);
    if (key == "nth") f.nth = number(f.text, value, 1, 0xFFFFFFFFu);
    if (key == "ms") f.ms = number(f.text, value, 1, 600000);
    if (key == "at") f.at = number(f.text, value, 1, 1000);
    if (key == "keep") f.keep = number(f.text, value, 1, 1000);
    if (key == "len") f.length = number(f.text, value, 129, 4096);
    if (key == "byte") f.byte = static_cast<std::uint8_t>(number(f.text, value, 0, 255));
}

std::vector<std::string> split(const std::string& s, char sep) {
    std::vector<std::string> parts;
    std::size_t start = 0;
    // An empty string gives one empty part, e.g. 'gap:', which then fails as not NAME=VALUE.
    for (std::size_t pos; (pos = s.find(sep, start)) != std::string::npos; start = pos + 1)
        parts.push_back(s.substr(start, pos - start));
    parts.push_back(s.substr(start));
    return parts;
}

// Inserts filler digits before the ETX and seals the frame again.
Bytes oversized(const Bytes& answer, std::size_t length) {
    // Drops ETX and both checksum characters, pads with '0' to length minus 3 and seals again, so
    // len=140 gives 140 bytes.
    Bytes body(answer.begin(), answer.end() - 3);
    body.resize(length - 3, '0');
    return sealFrame(std::move(body));
}

} // namespace

const char* faultName(FaultKind kind) {
    for (const KindName& k : kindNames)
        if (k.kind == kind) return k.name;
    return "?";
}

FaultRule parseFault(const std::string& text) {
    FaultRule f;
    f.text = text;
    const std::size_t colon = text.find(':');
    // With no colon the substring is the whole text, so an unknown name is reported before the
    // missing parameters.
    f.kind = kindOf(text, text.substr(0, colon));
    setDefaults(f);
    if (colon == std::string::npos) bad(text, "give rate=P or nth=N");
    for (const std::string& param : split(text.substr(colon + 1), ',')) {
        const std::size_t eq = param.find('=');
        if (eq == std::string::npos) bad(text, "'" + param + "' is not NAME=VALUE");
        setParam(f, param.substr(0, eq), param.substr(eq + 1));
    }
    if ((f.nth != 0) == f.byRate) bad(text, "give either rate=P or nth=N");
    if (f.kind == FaultKind::Gap && f.ms <= 1000) bad(text, "a gap lasts more than 1000 ms");
    return f;
}

bool dropsRequest(FaultKind kind) {
    return kind == FaultKind::Silence || kind == FaultKind::Bel || kind == FaultKind::Vanish;
}

// A rate rule draws each time it is reached, so one that fires earlier in the list spares later
// ones their draw and shifts the random sequence they see.
const FaultRule* FaultPlan::pick(unsigned requestNo, bool dropping) {
    for (const FaultRule& f : rules_) {
        if (dropsRequest(f.kind) != dropping) continue;
        if (f.nth != 0 ? f.nth == requestNo : std::bernoulli_distribution(f.rate)(rng_)) return &f;
    }
    return nullptr;
}

Transmission spoil(const FaultRule& fault, const Bytes& answer) {
    Transmission t{answer, 0, {}};
    switch (fault.kind) {
    case FaultKind::Bel: t.bytes.assign(1, BEL); break;
    case FaultKind::Checksum:
        // Only the last byte is replaced, with the low character of the received checksum plus
        // one, so the frame keeps its length.
        t.bytes.back() = checksumLow(static_cast<std::uint16_t>(
            receivedChecksum(t.bytes[t.bytes.size() - 2], t.bytes.back()) + 1));
        break;
    case FaultKind::Noise: t.bytes.insert(t.bytes.begin(), fault.byte); break;
    case FaultKind::Truncate:
        // keep=0 cuts ETX and both checksum characters; a larger keep is capped one byte short,
        // e.g. a 13-byte answer with keep=50 sends 12.
        t.bytes.resize(
            std::min<std::size_t>(fault.keep ? fault.keep : answer.size() - 3, answer.size() - 1));
        break;
    case FaultKind::Oversize: t.bytes = oversized(answer, fault.length); break;
    case FaultKind::Gap:
        // Held between 1 and size minus 1 so the pause falls between two bytes; e.g. a 13-byte
        // answer with at unset pauses before byte 6.
        t.pauseBefore =
            std::clamp<std::size_t>(fault.at ? fault.at : answer.size() / 2, 1, answer.size() - 1);
        t.pause = std::chrono::milliseconds(fault.ms);
        break;
    default: break;
    }
    return t;
}

} // namespace kvr::sim
