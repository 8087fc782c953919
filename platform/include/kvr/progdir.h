#pragma once

#include <string>

namespace kvr {

// Folder of the running executable, ending with '/'.
std::string programDirectory();

} // namespace kvr
