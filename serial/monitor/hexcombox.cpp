/*
 * Draws each history entry of the source slot as a two-digit hex cell into a backing image,
 * coloured by its tag, and copies that image to the screen on paint. Paint starts over from the
 * top-left corner, while DrawPending appends only the entries not yet taken.
 */
#include "kvr/serial/porttable.h"
#include "unitcom.h"

#include <QFontDatabase>
#include <QPaintEvent>
#include <QPainter>

namespace kvr::serial::monitor {

QColor tagColour(std::uint8_t tag) {
    switch (tag) {
    case TagSent: return QColor(0xFF, 0xFF, 0x00);
    case TagReceived: return QColor(0x00, 0xFF, 0x00);
    case TagFailed: return QColor(0xFF, 0x00, 0x00);
    default: return QColor(0xFF, 0xFF, 0xFF);
    }
}

EHexComBox::EHexComBox(QWidget* parent)
    : QWidget(parent), source_(&portSlot(0)),
      font_(QFontDatabase::systemFont(QFontDatabase::FixedFont)) {
    // Plain pixels in the cell colours, so that the colours stay exact.
    font_.setPixelSize(10);
    font_.setStyleStrategy(QFont::NoAntialias);
    // Allowed because paintEvent covers every pixel of the event rectangle.
    setAttribute(Qt::WA_OpaquePaintEvent);
    resize(20, 20);
}

void EHexComBox::setArea(int width, int height) {
    AreaWidth = width;
    AreaHeight = height;
    setGeometry(0, 0, width, height);
    // A zero width or height leaves a null image; DrawPending then draws nothing, and paintEvent
    // fills black.
    image_ = width > 0 && height > 0 ? QImage(width, height, QImage::Format_RGB32) : QImage();
    Paint();
}

void EHexComBox::Paint() {
    image_.fill(Qt::black);
    // Rewinding makes takeHistory hand over the whole history again.
    source_->rewindHistory();
    CursorX = 0;
    CursorY = 0;
    DrawPending();
    update();
}

void EHexComBox::DrawPending() {
    if (image_.isNull()) return;
    std::array<std::uint16_t, HistoryCapacity> entries;
    const std::size_t n = source_->takeHistory(entries.data(), entries.size());
    if (n == 0) return;
    QPainter painter(&image_);
    painter.setFont(font_);
    for (std::size_t i = 0; i < n; ++i) {
        drawCell(painter, entries[i]);
        Advance(painter);
    }
    update();
}

void EHexComBox::drawCell(QPainter& painter, std::uint16_t entry) {
    static constexpr char digits[] = "0123456789ABCDEF";
    // The low byte gives the two digits and the high byte the tag: entry 0x01A5 shows "A5" in the
    // colour of tag 0x01.
    const char text[] = {digits[(entry >> 4) & 0xF], digits[entry & 0xF], 0};
    painter.setPen(tagColour(static_cast<std::uint8_t>(entry >> 8)));
    painter.drawText(QRect(CursorX, CursorY, CellSize, CellSize), Qt::AlignCenter,
                     QString::fromLatin1(text));
}

void EHexComBox::Advance(QPainter& painter) {
    CursorX = static_cast<std::int16_t>(CursorX + CellSize);
    // Wraps when the next cell would not fit. With a 540 pixel area, x goes from 525 to 540, which
    // is past 525, so it returns to 0 one row lower; past the last row, it returns to the top.
    if (CursorX > AreaWidth - CellSize) {
        CursorX = 0;
        CursorY = static_cast<std::int16_t>(CursorY + CellSize);
        if (CursorY > AreaHeight - CellSize) CursorY = 0;
    }
    // The blanked cell marks where the next entry goes.
    painter.fillRect(CursorX, CursorY, CellSize, CellSize, Qt::black);
}

void EHexComBox::paintEvent(QPaintEvent* event) {
    QPainter painter(this);
    if (image_.isNull())
        painter.fillRect(event->rect(), Qt::black);
    else
        painter.drawImage(event->rect(), image_, event->rect());
}

} // namespace kvr::serial::monitor
