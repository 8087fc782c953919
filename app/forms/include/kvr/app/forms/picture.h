#pragma once

// The controller pictures of the program directory.

#include <QPixmap>
#include <string>

namespace kvr::app {

// The picture in the file (looked up as the program's other files are); a
// null pixmap when it is missing, not a regular file of a sane size, or not
// a picture. A pipe in its place is refused at once instead of blocking.
QPixmap loadPicture(const std::string& path);

} // namespace kvr::app
