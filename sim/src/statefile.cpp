#include "kvr/sim/statefile.h"

#include <cstdio>
#include <fstream>
#include <sstream>
#include <stdexcept>

namespace kvr::sim {

namespace {

long shown(const Variable& v) {
    return v.type == 'D' ? v.value : static_cast<long>(static_cast<std::int16_t>(v.value));
}

[[noreturn]] void bad(const std::string& path, int line, const std::string& why) {
    throw std::runtime_error(path + ":" + std::to_string(line) + ": " + why);
}

struct ValueLine {
    char type = 0;
    long address = 0;
    long value = 0;
};

ValueLine parseValueLine(const std::string& path, int n, const std::string& text) {
    std::istringstream in(text);
    std::string type, rest;
    ValueLine v;
    if (!(in >> type >> v.address >> v.value) || (in >> rest) || type.size() != 1)
        bad(path, n, "expected TYPE ADDRESS VALUE, e.g. A 12 -1234");
    v.type = type[0];
    if (v.type != 'A' && v.type != 'I' && v.type != 'D') bad(path, n, "type must be A, I or D");
    if (v.address < 1 || v.address > 255) bad(path, n, "address must be from 1 to 255");
    const bool ok =
        v.type == 'D' ? (v.value == 0 || v.value == 1) : (v.value >= -32768 && v.value <= 65535);
    if (!ok) bad(path, n, v.type == 'D' ? "a digital value is 0 or 1" : "value must fit 16 bits");
    return v;
}

} // namespace

std::string stateText(const Variables& vars) {
    std::string text;
    char line[32];
    for (const Variable& v : vars.all()) {
        std::snprintf(line, sizeof line, "%c %u %ld\n", v.type, v.address, shown(v));
        text += line;
    }
    return text;
}

bool writeStateFile(const std::string& path, const Variables& vars) {
    const std::string temp = path + ".tmp";
    const std::string text = stateText(vars);
    std::FILE* f = std::fopen(temp.c_str(), "wb");
    if (!f) return false;
    const bool written = std::fwrite(text.data(), 1, text.size(), f) == text.size();
    if (std::fclose(f) != 0 || !written || std::rename(temp.c_str(), path.c_str()) != 0) {
        std::remove(temp.c_str());
        return false;
    }
    return true;
}

std::vector<std::string> applyValuesFile(const std::string& path, Variables& vars) {
    std::ifstream in(path);
    if (!in) throw std::runtime_error("cannot read the values file " + path);
    std::vector<std::string> unknown;
    std::string text;
    for (int n = 1; std::getline(in, text); ++n) {
        if (!text.empty() && text.back() == '\r') text.pop_back();
        if (text.find_first_not_of(" \t") == std::string::npos || text[0] == ';') continue;
        const ValueLine v = parseValueLine(path, n, text);
        const int pos = vars.find(v.type, static_cast<std::uint8_t>(v.address));
        if (pos < 0) {
            unknown.push_back(path + ":" + std::to_string(n) + ": " + text);
            continue;
        }
        Variable& var = vars.all()[pos];
        if (var.limit != 0 && static_cast<std::uint16_t>(v.value) >= var.limit)
            bad(path, n, "index beyond the name list");
        vars.set(pos, static_cast<std::uint16_t>(v.value));
        var.initial = var.value;
    }
    return unknown;
}

} // namespace kvr::sim
