/*
 * Loads picture files as pixmaps whose background, the colour of the bottom-left pixel, is masked
 * out. PictureCache keeps one pixmap per path and returns it while the file's device, inode, size
 * and modification time stay the same; any change reads the file again.
 */
#include "kvr/app/forms/picture.h"

#include "kvr/textfile.h"

#include <QBitmap>
#include <QByteArray>
#include <QImage>
#include <sys/stat.h>

namespace kvr::app {

QPixmap loadPicture(const std::string& path) {
    QPixmap pixmap;
    const FileRead read = readFile(path);
    // fromRawData does not copy, so the bytes are only used while read still holds them.
    if (read.bytes)
        pixmap.loadFromData(QByteArray::fromRawData(read.bytes->data(),
                                                    static_cast<qsizetype>(read.bytes->size())));
    // A file that cannot be read or decoded gives a null pixmap with no mask.
    if (pixmap.isNull()) return pixmap;
    const QImage image = pixmap.toImage();
    // Every pixel with the bottom-left pixel's colour becomes transparent.
    const QColor clear = image.pixelColor(0, image.height() - 1);
    pixmap.setMask(pixmap.createMaskFromColor(clear, Qt::MaskInColor));
    return pixmap;
}

QPixmap PictureCache::load(const std::string& path) {
    struct stat st {};
    // A file that is gone loses its entry and gives a null pixmap, so if it comes back it is read
    // afresh.
    if (::stat(resolvePath(path).c_str(), &st) != 0) {
        entries_.erase(path);
        return {};
    }
    auto found = entries_.find(path);
    if (found != entries_.end()) {
        const Entry& e = found->second;
        // Any difference in identity, size or modification time, down to nanoseconds, reloads the
        // file.
        if (e.device == st.st_dev && e.inode == st.st_ino && e.size == st.st_size &&
            e.changed.tv_sec == st.st_mtim.tv_sec && e.changed.tv_nsec == st.st_mtim.tv_nsec)
            return e.pixmap;
    }
    Entry entry{st.st_dev, st.st_ino, st.st_size, st.st_mtim, loadPicture(path)};
    QPixmap pixmap = entry.pixmap;
    entries_[path] = std::move(entry);
    return pixmap;
}

} // namespace kvr::app
