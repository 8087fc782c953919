#pragma once

// The state file: every variable's value, one line each, "TYPE ADDRESS VALUE",
// e.g. "A 12 -1234"; types A, I, D in that order, addresses ascending; analog
// and integer values signed 16-bit, digital values 0 or 1. The same format
// serves as the file of initial values, where lines starting with ';' and
// empty lines are skipped.

#include "kvr/sim/variables.h"

#include <cstdint>
#include <string>
#include <vector>

namespace kvr::sim {

std::string stateText(const Variables& vars);

// Writes a temporary file beside path and renames it over path, so that a
// reader sees either the old or the new state. Only a regular file at path
// is replaced: a link, a pipe, a device or a folder there is left as it is.
// Empty when written, else why not.
std::string writeStateFile(const std::string& path, const Variables& vars);

// The state file of one controller of several: "-ADDRESS" before the
// extension of the file's name ("state.txt" gives "state-17.txt", "state"
// gives "state-17"). A single controller keeps the path as it is given.
std::string controllerStatePath(const std::string& path, std::uint8_t address);

// Applies a file of initial values; they also become the values that the
// measurements drift around. Throws std::runtime_error "FILE:LINE: why", and
// what readSimFile throws for a file that cannot be read.
// Returns the lines for variables the UI definition does not have.
std::vector<std::string> applyValuesFile(const std::string& path, Variables& vars);

} // namespace kvr::sim
