#pragma once

#include <string>

namespace kvr {

// The environment variable that names the program directory. The launcher of
// the installed package sets it to the user's own folder.
inline constexpr const char* ProgramDirVariable = "KVR630_HOME";

// Folder of the running executable, ending with '/': where its libraries are.
std::string executableDirectory();

// The folder the program reads and writes its files in, ending with '/': the
// folder named by KVR630_HOME when that is set and not empty, else the
// executable's folder.
std::string programDirectory();

// The choice of programDirectory(): `named` is the variable's value (null when
// it is not set); a relative name is taken from `workingDir`.
std::string chooseProgramDirectory(const char* named, const std::string& executableDir,
                                   const std::string& workingDir);

} // namespace kvr
