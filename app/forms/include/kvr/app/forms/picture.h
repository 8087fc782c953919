#pragma once

// The controller pictures of the program directory.

#include <QPixmap>
#include <ctime>
#include <map>
#include <string>
#include <sys/types.h>

namespace kvr::app {

// The picture in the file (looked up as the program's other files are),
// drawn transparent as the original platform draws a transparent picture:
// every pixel of the colour of its bottom-left pixel shows what lies behind.
// A null pixmap when the file is missing, not a regular file of a sane size,
// or not a picture. A pipe in its place is refused at once instead of
// blocking.
QPixmap loadPicture(const std::string& path);

// The pictures a form loads again and again (the panel's controller picture
// on every failed request): a file is read and decoded once, and again only
// when it changed on disk (another file, size or time of change).
class PictureCache {
  public:
    // As loadPicture.
    QPixmap load(const std::string& path);

  private:
    struct Entry {
        dev_t device = 0;
        ino_t inode = 0;
        off_t size = 0;
        timespec changed{};
        QPixmap pixmap;
    };
    std::map<std::string, Entry> entries_;
};

} // namespace kvr::app
