#pragma once

#include <string>
#include <vector>

namespace kvr::test {

// Lines sent to the log service since the last clear, in order: every line,
// and the events alone (the lines of a log at level 0).
std::vector<std::string> capturedLines();
std::vector<std::string> capturedEventLines();
void clearCapturedLines();
// Names of the log service functions called, in order (all but the two
// that send lines).
std::vector<std::string> capturedCalls();

} // namespace kvr::test
