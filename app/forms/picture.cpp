#include "kvr/app/forms/picture.h"

#include "kvr/textfile.h"

#include <QByteArray>

namespace kvr::app {

QPixmap loadPicture(const std::string& path) {
    QPixmap pixmap;
    const FileRead read = readFile(path);
    if (read.bytes)
        pixmap.loadFromData(QByteArray::fromRawData(read.bytes->data(),
                                                    static_cast<qsizetype>(read.bytes->size())));
    return pixmap;
}

} // namespace kvr::app
