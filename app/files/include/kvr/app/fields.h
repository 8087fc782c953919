#pragma once

// Small text rules shared by the program's file readers and writers.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace kvr::app {

// Blank: any character with a code from 1 to 32.
inline bool isBlank(char c) {
    auto code = static_cast<unsigned char>(c);
    return code >= 1 && code <= 32;
}

// The field splitting rule of the program's text files. Fields are separated
// by a comma, by blanks or by both; a field that starts with a double quote
// runs to the next single double quote ("" inside stands for one quote) and
// may hold commas and blanks; two commas enclose an empty field and a comma
// at the very end adds one; leading and trailing blanks add none. A quoted
// field without its closing quote runs to the end of the text.
std::vector<std::string> splitFields(std::string_view text);

// The splitting rule finds at least one field: the text is not all blanks.
inline bool hasField(std::string_view text) {
    for (char c : text)
        if (!isBlank(c)) return true;
    return false;
}

// A decimal integer: an optional sign and digits, nothing else, within the
// 32-bit signed range. Nothing for any other text.
std::optional<std::int32_t> parseInteger(std::string_view text);

// parseInteger, or fallback for a text that is not such an integer.
inline std::int32_t integerOr(std::string_view text, std::int32_t fallback) {
    return parseInteger(text).value_or(fallback);
}

// The text of one of the program's files, decoded to Latin-1 when it was
// saved as UTF-8 (the lines that held a character without a Latin-1 code go
// to unmappedLines). When it cannot be read the error text says why: a
// missing file gives missingText followed by the path; a folder, a device or
// a pipe, a file over the size limit and a file that cannot be read (with the
// system's reason) have texts of their own.
std::optional<std::string> readProgramFile(const std::string& path, const char* missingText,
                                           std::string& errorText,
                                           std::vector<int>* unmappedLines = nullptr);

// printf into a string of any length.
std::string formatText(const char* format, ...) __attribute__((format(printf, 1, 2)));

// A line that the readers skip: empty, or ";" as its very first character.
inline bool isEmptyOrComment(std::string_view line) {
    return line.empty() || line.front() == ';';
}

} // namespace kvr::app
