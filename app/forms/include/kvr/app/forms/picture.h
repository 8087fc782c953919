#pragma once

// The controller pictures of the program directory.

#include <QPixmap>
#include <string>

namespace kvr::app {

// The picture in the file (looked up as the program's other files are),
// drawn transparent as the original platform draws a transparent picture:
// every pixel of the colour of its bottom-left pixel shows what lies behind.
// A null pixmap when the file is missing, not a regular file of a sane size,
// or not a picture. A pipe in its place is refused at once instead of
// blocking.
QPixmap loadPicture(const std::string& path);

} // namespace kvr::app
