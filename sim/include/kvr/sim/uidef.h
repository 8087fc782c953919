#pragma once

// The controller's variables as a UI definition file lists them: fixed
// columns per parameter row, and the names of the regulation modes and types,
// read by the operator program's own reader (malformed columns read as 0 or
// empty).

#include "kvr/app/uifile.h"

#include <cstdint>
#include <string>
#include <vector>

namespace kvr::sim {

using UiRow = app::TUIWinDefRow;

struct UiDefinition {
    std::vector<UiRow> rows;
    std::vector<std::string> modeNames;
    std::vector<std::string> typeNames;
};

// Throws std::runtime_error when the file cannot be read.
UiDefinition readUiDefinition(const std::string& path);

// The same from the file's bytes; lines end with CR LF, LF or CR.
UiDefinition parseUiDefinition(const std::string& text);

UiRow parseUiRow(const std::string& line);

} // namespace kvr::sim
