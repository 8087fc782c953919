#pragma once

// Files that batches take from the data folder stay in it: a name may not
// climb out of it, and no link on the way to the file may lead out of it.
//
// Threads: plain functions without shared state.

#include "kvr/app/uifile.h"

#include <string>

namespace kvr::app {

// The name leaves the data folder by itself: an absolute path or a ".."
// component (a backslash counts as a separator).
bool nameLeavesFolder(const std::string& name);

// The file a batch reads (/W, /C, /U), name in the data folder: empty when it
// may be read, else the message that names it and says why. Refused are a
// name that leaves the folder, a folder of the name that is a link leading
// out of it, and a file that is a link whose end lies outside it; a link that
// stays inside is followed. A foreign file is never opened, so none of its
// lines reaches the log.
std::string refusedReadName(const TUIFile& uiFile, const std::string& name);

} // namespace kvr::app
