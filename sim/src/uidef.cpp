#include "kvr/sim/uidef.h"

#include <algorithm>
#include <fstream>
#include <sstream>
#include <stdexcept>

namespace kvr::sim {

namespace {

bool isBlank(char c) {
    const auto u = static_cast<unsigned char>(c);
    return u >= 1 && u <= 32;
}

// Columns counted from 1; whatever lies beyond the line reads as empty.
std::string column(const std::string& line, std::size_t first, std::size_t last) {
    if (line.size() < first) return {};
    return line.substr(first - 1, last - first + 1);
}

// A number starts in the first position of its column and runs to the first
// blank; anything that is not a decimal integer reads as 0.
std::uint8_t numericColumn(const std::string& text) {
    const std::string digits =
        text.substr(0, std::find_if(text.begin(), text.end(), isBlank) - text.begin());
    std::size_t pos = (!digits.empty() && (digits[0] == '-' || digits[0] == '+')) ? 1 : 0;
    if (pos == digits.size()) return 0;
    long value = 0;
    for (std::size_t i = pos; i < digits.size(); ++i) {
        if (digits[i] < '0' || digits[i] > '9') return 0;
        value = (value * 10 + (digits[i] - '0')) % 256;
    }
    if (digits[0] == '-') value = -value;
    return static_cast<std::uint8_t>(value & 0xFF);
}

std::vector<std::string> splitLines(const std::string& text) {
    std::vector<std::string> lines;
    std::string current;
    for (std::size_t i = 0; i < text.size(); ++i) {
        const char c = text[i];
        if (c != '\r' && c != '\n') {
            current += c;
            continue;
        }
        if (c == '\r' && i + 1 < text.size() && text[i + 1] == '\n') ++i;
        lines.push_back(std::move(current));
        current.clear();
    }
    if (!current.empty()) lines.push_back(std::move(current));
    return lines;
}

bool skipped(const std::string& line) {
    return line.empty() || line[0] == ';' || std::all_of(line.begin(), line.end(), isBlank);
}

} // namespace

UiRow parseUiRow(const std::string& line) {
    UiRow row;
    row.name = column(line, 1, 20);
    row.units = column(line, 21, 31);
    const std::string dec = column(line, 32, 32);
    row.decimals = (!dec.empty() && dec[0] >= '0' && dec[0] <= '9') ? dec[0] - '0' : 0;
    row.window = numericColumn(column(line, 36, 37));
    row.modeMask = numericColumn(column(line, 40, 42));
    row.type = line.size() >= 44 ? line[43] : 0;
    row.address = numericColumn(line.size() >= 48 ? line.substr(47) : std::string());
    return row;
}

UiDefinition parseUiDefinition(const std::string& text) {
    UiDefinition def;
    std::string section;
    for (const std::string& line : splitLines(text)) {
        if (skipped(line)) continue;
        if (line == "[PARAMETRI]" || line == "[MODI REGOLAZIONE]" || line == "[TIPI REGOLAZIONE]") {
            section = line;
        } else if (section == "[MODI REGOLAZIONE]") {
            def.modeNames.push_back(line);
        } else if (section == "[TIPI REGOLAZIONE]") {
            def.typeNames.push_back(line);
        } else {
            def.rows.push_back(parseUiRow(line));
        }
    }
    return def;
}

UiDefinition readUiDefinition(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    if (!in) throw std::runtime_error("cannot read the UI definition file " + path);
    std::ostringstream text;
    text << in.rdbuf();
    return parseUiDefinition(text.str());
}

} // namespace kvr::sim
