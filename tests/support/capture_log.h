#pragma once

#include <string>
#include <vector>

namespace kvr::test {

// Lines sent to the log service since the last clear, in order.
std::vector<std::string> capturedLines();
void clearCapturedLines();
// Names of the log service functions called, in order (all seven).
std::vector<std::string> capturedCalls();

} // namespace kvr::test
