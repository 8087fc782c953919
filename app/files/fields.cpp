/*
 * Implements the field splitting rule and other small text helpers for the program's files.
 * splitFields alternates skipBlanks with quotedField or plainField; each of these appends one
 * field and returns the next position. parseInteger reads strict decimal integers. readProgramFile
 * turns read faults into message texts and passes the content through latin1Text. formatText
 * measures the printf output before writing it.
 */
#include "kvr/app/fields.h"

#include "kvr/app/encoding.h"
#include "kvr/app/texts.h"
#include "kvr/textfile.h"

#include <charconv>
#include <cstdarg>
#include <cstdio>

namespace kvr::app {

namespace {

std::size_t skipBlanks(std::string_view text, std::size_t i) {
    while (i < text.size() && isBlank(text[i]))
        ++i;
    return i;
}

// Reads the quoted field that starts at text[i] (the opening quote); returns
// the position after the closing quote, or the end of the text.
std::size_t quotedField(std::string_view text, std::size_t i, std::string& field) {
    for (++i; i < text.size(); ++i) {
        if (text[i] != '"') {
            // The loop starts past the opening quote. A doubled quote yields one quote and skips
            // both, so "a""b" reads as a"b.
            field += text[i];
        } else if (i + 1 < text.size() && text[i + 1] == '"') {
            field += '"';
            ++i;
        } else {
            return i + 1;
        }
    }
    return i;
}

std::size_t plainField(std::string_view text, std::size_t i, std::string& field) {
    std::size_t start = i;
    // A plain field stops only at a blank or a comma, so a quote inside it is kept as text.
    while (i < text.size() && !isBlank(text[i]) && text[i] != ',')
        ++i;
    field.assign(text.substr(start, i - start));
    return i;
}

} // namespace

std::vector<std::string> splitFields(std::string_view text) {
    std::vector<std::string> fields;
    std::size_t i = skipBlanks(text, 0);
    while (i < text.size()) {
        std::string field;
        i = text[i] == '"' ? quotedField(text, i, field) : plainField(text, i, field);
        fields.push_back(std::move(field));
        i = skipBlanks(text, i);
        if (i < text.size() && text[i] == ',') {
            // A comma adds an empty field only when it is the very last character: "a," gives
            // {"a", ""}, but "a, " gives {"a"}. "a,,b" gives {"a", "", "b"}, because plainField
            // returns an empty field at the second comma.
            if (i + 1 == text.size()) fields.emplace_back();
            i = skipBlanks(text, i + 1);
        }
    }
    return fields;
}

std::optional<std::int32_t> parseInteger(std::string_view text) {
    // The sign is stripped so that from_chars, which rejects a leading '+', sees digits only.
    // Requiring a digit first makes "+-5" and " 5" fail.
    std::size_t sign = (!text.empty() && (text[0] == '-' || text[0] == '+')) ? 1 : 0;
    std::string_view digits = text.substr(sign);
    if (digits.empty() || digits[0] < '0' || digits[0] > '9') return std::nullopt;
    std::int64_t value = 0;
    auto [end, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), value);
    if (ec != std::errc() || end != digits.data() + digits.size()) return std::nullopt;
    if (text[0] == '-') value = -value;
    // Reading into 64 bits and negating afterwards lets "-2147483648" through. Digit strings
    // beyond the 64-bit range fail in from_chars.
    if (value < INT32_MIN || value > INT32_MAX) return std::nullopt;
    return static_cast<std::int32_t>(value);
}

std::optional<std::string> readProgramFile(const std::string& path, const char* missingText,
                                           std::string& errorText,
                                           std::vector<int>* unmappedLines) {
    FileRead read = readFile(path);
    switch (read.fault) {
    case ReadFault::None: break;
    case ReadFault::Missing: errorText = missingText + path; return std::nullopt;
    case ReadFault::NotRegular:
        errorText = text("FILE_NOT_REGULAR") + ": " + path;
        return std::nullopt;
    case ReadFault::TooLarge: errorText = text("FILE_TOO_LARGE") + ": " + path; return std::nullopt;
    case ReadFault::Unreadable:
        errorText =
            text("FILE_NOT_READABLE") + ": " + path + " (" + kvr::errorText(read.error) + ")";
        return std::nullopt;
    }
    Latin1Text decoded = latin1Text(*read.bytes);
    if (unmappedLines) *unmappedLines = std::move(decoded.unmappedLines);
    return std::move(decoded.text);
}

std::string formatText(const char* format, ...) {
    va_list args;
    va_start(args, format);
    va_list again;
    va_copy(again, args);
    // vsnprintf consumes the argument list, so the copy again serves the second pass. Passing size
    // + 1 lets the terminator land in the string's own null slot.
    int size = std::vsnprintf(nullptr, 0, format, args);
    va_end(args);
    std::string out(size > 0 ? static_cast<std::size_t>(size) : 0, '\0');
    if (size > 0) std::vsnprintf(out.data(), out.size() + 1, format, again);
    va_end(again);
    return out;
}

} // namespace kvr::app
