#pragma once

// The simulator's own files, under the operator program's rules: it reads
// only regular files of a bounded size (a pipe or /dev/zero in place of one
// would hang it or grow it without end), and it writes its state file only
// as a regular file or where nothing is (never through a link, over a device
// or a folder).

#include <stdexcept>
#include <string>

namespace kvr::sim {

// A file named on the command line that is of the wrong kind or too large:
// a wrong command line (exit code 2), unlike one that is missing or
// unreadable (exit code 1).
class WrongFile : public std::runtime_error {
  public:
    using std::runtime_error::runtime_error;
};

// The bytes of a file the simulator reads (the UI definition, the initial
// values): a regular file of at most kvr::MaxTextFileSize bytes; opening never
// blocks. Throws WrongFile "the WHAT PATH is ..." for a folder, a pipe, a
// device or a larger file, std::runtime_error "cannot read the WHAT PATH: why"
// for one that is missing or unreadable.
std::string readSimFile(const std::string& path, const std::string& what);

// Why the state file may not be written at path: empty when a regular file
// or nothing is there, else what is there ("a symbolic link", "a folder" ...).
std::string stateFileRefusal(const std::string& path);

} // namespace kvr::sim
