#include "kvr/app/forms/picture.h"

#include "kvr/textfile.h"

#include <QBitmap>
#include <QByteArray>
#include <QImage>

namespace kvr::app {

QPixmap loadPicture(const std::string& path) {
    QPixmap pixmap;
    const FileRead read = readFile(path);
    if (read.bytes)
        pixmap.loadFromData(QByteArray::fromRawData(read.bytes->data(),
                                                    static_cast<qsizetype>(read.bytes->size())));
    if (pixmap.isNull()) return pixmap;
    const QImage image = pixmap.toImage();
    const QColor clear = image.pixelColor(0, image.height() - 1);
    pixmap.setMask(pixmap.createMaskFromColor(clear, Qt::MaskInColor));
    return pixmap;
}

} // namespace kvr::app
