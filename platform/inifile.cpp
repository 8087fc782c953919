/*
 * Reads and rewrites profile keys by cutting the text into lines that keep their own line ends, so
 * joining the lines again gives back the text byte for byte. Reading and writing both find the
 * first section of the name, then the first line in it whose text before its first '=' names the
 * key. IniFile reads the file anew for each call and writes by replacing the whole file.
 */
#include "kvr/inifile.h"

#include "kvr/textfile.h"

#include <algorithm>
#include <vector>

namespace kvr {

namespace {

// One line of the file with the line end that followed it.
struct Line {
    std::string_view text;
    std::string_view end;
};

// CR LF counts as one line end, a lone CR or LF as one each; empty text gives no lines, and a
// final line end adds none. Example: "a\r\nb\rc" gives ("a","\r\n"), ("b","\r"), ("c","").
std::vector<Line> linesWithEnds(std::string_view text) {
    std::vector<Line> lines;
    std::size_t pos = 0;
    while (pos < text.size()) {
        std::size_t end = text.find_first_of("\r\n", pos);
        if (end == std::string_view::npos) end = text.size();
        std::size_t next = end;
        if (next < text.size())
            next += (text[end] == '\r' && text.substr(end, 2) == "\r\n") ? 2 : 1;
        lines.push_back({text.substr(pos, end - pos), text.substr(end, next - end)});
        pos = next;
    }
    return lines;
}

// Only spaces and tabs count as blanks.
std::string_view trim(std::string_view s) {
    auto blank = [](char c) { return c == ' ' || c == '\t'; };
    while (!s.empty() && blank(s.front()))
        s.remove_prefix(1);
    while (!s.empty() && blank(s.back()))
        s.remove_suffix(1);
    return s;
}

bool sameName(std::string_view a, std::string_view b) {
    auto lower = [](char c) { return (c >= 'A' && c <= 'Z') ? char(c - 'A' + 'a') : c; };
    a = trim(a);
    b = trim(b);
    return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(),
                                              [&](char x, char y) { return lower(x) == lower(y); });
}

// The name of a section line, or nothing for any other line.
std::optional<std::string_view> sectionName(std::string_view line) {
    line = trim(line);
    // Anything after the first ']' is ignored, and the name comes back untrimmed because sameName
    // trims it; "[]" gives an empty name, and "[a" is no section line.
    if (line.size() < 2 || line.front() != '[') return std::nullopt;
    auto close = line.find(']');
    if (close == std::string_view::npos) return std::nullopt;
    return line.substr(1, close - 1);
}

// Lines [first, last) of the first section of that name; first is the index
// of the section line itself. Nothing when the section is missing.
std::optional<std::pair<std::size_t, std::size_t>> findSection(const std::vector<Line>& lines,
                                                               std::string_view section) {
    for (std::size_t i = 0; i < lines.size(); ++i) {
        auto name = sectionName(lines[i].text);
        if (!name || !sameName(*name, section)) continue;
        std::size_t end = i + 1;
        // The section ends at the next section line of any name, so a later section of the same
        // name is never searched.
        while (end < lines.size() && !sectionName(lines[end].text))
            ++end;
        return std::pair{i, end};
    }
    return std::nullopt;
}

// The index of the key's line within [first, last), or last.
std::size_t findKey(const std::vector<Line>& lines, std::size_t first, std::size_t last,
                    std::string_view key) {
    for (std::size_t i = first; i < last; ++i) {
        // A line without '=' names no key; "a=b=c" is the key a.
        auto eq = lines[i].text.find('=');
        if (eq != std::string_view::npos && sameName(lines[i].text.substr(0, eq), key)) return i;
    }
    return last;
}

std::string_view unquote(std::string_view value) {
    // One pair is stripped only when both ends are the same quote, single or double; a lone quote
    // stays.
    if (value.size() >= 2 && (value.front() == '"' || value.front() == '\'') &&
        value.back() == value.front())
        return value.substr(1, value.size() - 2);
    return value;
}

std::string joinLines(const std::vector<Line>& lines, std::size_t from, std::size_t to) {
    std::string out;
    for (std::size_t i = from; i < to; ++i) {
        out += lines[i].text;
        out += lines[i].end;
    }
    return out;
}

// The text up to the end of line i, with a line end added when that line had none.
std::string upToLine(const std::vector<Line>& lines, std::size_t i) {
    std::string out = joinLines(lines, 0, i + 1);
    // A last line without a line end gets CR LF, so the key added after it starts on its own line.
    if (lines[i].end.empty()) out += "\r\n";
    return out;
}

std::string keyLine(std::string_view key, std::string_view value) {
    return std::string(key) + "=" + std::string(value);
}

std::string appendSection(std::string_view text, std::string_view section, std::string_view key,
                          std::string_view value) {
    std::string out(text);
    // "a=1" becomes "a=1\r\n\r\n[s]\r\nk=v\r\n"; empty text becomes "[s]\r\nk=v\r\n".
    if (!out.empty() && out.back() != '\n' && out.back() != '\r') out += "\r\n";
    if (!out.empty()) out += "\r\n";
    return out + "[" + std::string(section) + "]\r\n" + keyLine(key, value) + "\r\n";
}

} // namespace

std::optional<std::string> profileRead(std::string_view text, std::string_view section,
                                       std::string_view key) {
    auto lines = linesWithEnds(text);
    auto range = findSection(lines, section);
    if (!range) return std::nullopt;
    // The search starts after the section line; ` k = "a b" ` reads as a b.
    std::size_t at = findKey(lines, range->first + 1, range->second, key);
    if (at == range->second) return std::nullopt;
    std::string_view line = lines[at].text;
    return std::string(unquote(trim(line.substr(line.find('=') + 1))));
}

std::string profileWrite(std::string_view text, std::string_view section, std::string_view key,
                         std::string_view value) {
    auto lines = linesWithEnds(text);
    auto range = findSection(lines, section);
    if (!range) return appendSection(text, section, key, value);
    auto [first, last] = *range;
    std::size_t at = findKey(lines, first + 1, last, key);
    if (at < last) {
        // The key keeps its spelling in the file, letter case included, and the line keeps its own
        // line end; the value is written as given, without quotes.
        std::string_view keyText = trim(lines[at].text.substr(0, lines[at].text.find('=')));
        return joinLines(lines, 0, at) + keyLine(keyText, value) + std::string(lines[at].end) +
               joinLines(lines, at + 1, lines.size());
    }
    std::size_t tail = last;
    // Steps back over blank lines at the section's end, never past the section line: in
    // "[s]","a=1","","[t]" the new key follows a=1 and the blank line stays before [t].
    while (tail > first + 1 && trim(lines[tail - 1].text).empty())
        --tail;
    return upToLine(lines, tail - 1) + keyLine(key, value) + "\r\n" +
           joinLines(lines, tail, lines.size());
}

std::string IniFile::readString(std::string_view section, std::string_view key,
                                std::string_view defaultValue) const {
    auto text = readFileBytes(path_);
    if (text) {
        if (auto value = profileRead(*text, section, key)) return *value;
    }
    return std::string(defaultValue);
}

bool IniFile::writeString(std::string_view section, std::string_view key, std::string_view value) {
    auto text = readFileBytes(path_);
    // A file that exists but cannot be read is not replaced by one holding only this key; a
    // missing file starts from empty text.
    if (!text && fileExists(path_)) return false;
    return replaceFileBytes(path_, profileWrite(text.value_or(std::string()), section, key, value));
}

} // namespace kvr
