#include "kvr/app/forms/panelbar.h"

#include "kvr/app/core/schedule.h"

#include <QEvent>
#include <QGlyphRun>
#include <QPaintEvent>
#include <QPainter>

namespace kvr::app {

namespace {
constexpr int PanelWidths[2] = {100, 100};
constexpr int Height = 19;
} // namespace

PanelBar::PanelBar(QWidget* parent, QColor fill) : QWidget(parent), fill_(fill) {
    setFixedHeight(Height);
    setAttribute(Qt::WA_OpaquePaintEvent); // the panels cover the whole bar
}

void PanelBar::setText(int panel, const QString& text, QColor colour) {
    QString& slot = texts_.at(static_cast<std::size_t>(panel));
    QColor& ink = colours_.at(static_cast<std::size_t>(panel));
    if (slot == text && ink == colour) return;
    slot = text;
    ink = colour;
    // Only the message panel has a tool tip; the date and time always fit.
    if (panel == 2) {
        const bool cut = fontMetrics().horizontalAdvance(text) >
                         this->width() - PanelWidths[0] - PanelWidths[1] - 4;
        setToolTip(cut ? text : QString());
    }
    // The clock's second repaints its own panel only, and at once: a posted
    // repaint would wake the event loop once more every second.
    repaint(cell(panel));
}

QRect PanelBar::cell(int panel) const {
    const int left = panel == 0 ? 0 : panel == 1 ? PanelWidths[0] : PanelWidths[0] + PanelWidths[1];
    const int width = panel < 2 ? PanelWidths[panel] : this->width() - left;
    return {left, 0, width, height()};
}

void PanelBar::showDateAndTime() {
    setText(0, QString::fromStdString(Clock().DateText()));
    setText(1, QString::fromStdString(Clock().TimeText()));
}

void PanelBar::paintEvent(QPaintEvent* event) {
    QPainter painter(this);
    painter.setFont(font());
    for (int i = 0; i < 3; ++i) {
        const QRect cell = this->cell(i);
        if (!event->rect().intersects(cell)) continue;
        painter.fillRect(cell.adjusted(0, 0, -1, 0), fill_);
        painter.setPen(colours_.at(static_cast<std::size_t>(i)));
        // A message longer than its panel ends in an ellipsis; the tool tip
        // of the bar holds it whole. The date and the time fit theirs.
        const QString& text = texts_.at(static_cast<std::size_t>(i));
        if (i == 2 || !drawPlain(painter, cell, text))
            painter.drawText(
                cell, Qt::AlignCenter,
                painter.fontMetrics().elidedText(text, Qt::ElideRight, cell.width() - 4));
        painter.setPen(palette().color(QPalette::Mid));
        painter.drawLine(cell.right(), 0, cell.right(), height());
    }
}

// The clock repaints its panel every second, and laying out its text (the
// text shaper) was the most of that work; digits and separators need no
// shaping: each character is its glyph, placed at the advance of the one
// before.
bool PanelBar::drawPlain(QPainter& painter, const QRect& cell, const QString& text) {
    if (text.isEmpty()) return true;
    if (!rawFont_.isValid()) rawFont_ = QRawFont::fromFont(font());
    if (!rawFont_.isValid()) return false;
    const QList<quint32> glyphs = rawFont_.glyphIndexesForString(text);
    if (glyphs.size() != text.size() || glyphs.contains(0u)) return false;
    QList<QPointF> positions;
    positions.reserve(glyphs.size());
    qreal width = 0;
    for (const QPointF& advance : rawFont_.advancesForGlyphIndexes(glyphs)) {
        positions.append(QPointF(width, 0));
        width += advance.x();
    }
    if (width > cell.width() - 4) return false;
    const qreal ascent = rawFont_.ascent();
    const qreal height = ascent + rawFont_.descent();
    QGlyphRun run;
    run.setRawFont(rawFont_);
    run.setGlyphIndexes(glyphs);
    run.setPositions(positions);
    const QPointF origin(cell.left() + (cell.width() - width) / 2,
                         cell.top() + (cell.height() - height) / 2 + ascent);
    painter.drawGlyphRun(origin, run);
    return true;
}

void PanelBar::changeEvent(QEvent* event) {
    if (event->type() == QEvent::FontChange) rawFont_ = QRawFont();
    QWidget::changeEvent(event);
}

} // namespace kvr::app
