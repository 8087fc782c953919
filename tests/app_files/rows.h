#pragma once

// Builds parameter rows of the UI definition file in their fixed columns.

#include <string>

namespace kvr::test {

inline std::string padded(std::string text, std::size_t width) {
    text.resize(width, ' ');
    return text;
}

// Columns 1-20 name, 21-31 units, 32 decimals, 36-37 window, 40-42 mask,
// 44 type, 48- address; the numeric columns are written from their first
// position, as the file wants them.
inline std::string uiRow(const std::string& name, const std::string& units, char decimals,
                         const std::string& window, const std::string& mask, char type,
                         const std::string& address) {
    return padded(name, 20) + padded(units, 11) + decimals + "   " + padded(window, 2) + "  " +
           padded(mask, 3) + " " + type + "   " + address;
}

} // namespace kvr::test
