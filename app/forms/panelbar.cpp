#include "kvr/app/forms/panelbar.h"

#include "kvr/app/core/schedule.h"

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

void PanelBar::setText(int panel, const QString& text) {
    QString& slot = texts_.at(static_cast<std::size_t>(panel));
    if (slot == text) return;
    slot = text;
    // Only the message panel has a tool tip; the date and time always fit.
    if (panel == 2) {
        const bool cut = fontMetrics().horizontalAdvance(text) >
                         this->width() - PanelWidths[0] - PanelWidths[1] - 4;
        setToolTip(cut ? text : QString());
    }
    update(cell(panel)); // the clock's second repaints its own panel only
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
        painter.setPen(Qt::black);
        // A text longer than its panel ends in an ellipsis; the tool tip of
        // the bar holds it whole.
        const QString& text = texts_.at(static_cast<std::size_t>(i));
        painter.drawText(cell, Qt::AlignCenter,
                         painter.fontMetrics().elidedText(text, Qt::ElideRight, cell.width() - 4));
        painter.setPen(palette().color(QPalette::Mid));
        painter.drawLine(cell.right(), 0, cell.right(), height());
    }
}

} // namespace kvr::app
