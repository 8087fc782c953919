#include "kvr/app/forms/panelbar.h"

#include "kvr/app/core/schedule.h"

#include <QPainter>

namespace kvr::app {

namespace {
constexpr int PanelWidths[2] = {100, 100};
constexpr int Height = 19;
} // namespace

PanelBar::PanelBar(QWidget* parent, QColor fill) : QWidget(parent), fill_(fill) {
    setFixedHeight(Height);
}

void PanelBar::setText(int panel, const QString& text) {
    QString& slot = texts_.at(static_cast<std::size_t>(panel));
    if (slot == text) return;
    slot = text;
    const bool cut =
        fontMetrics().horizontalAdvance(text) >
        (panel < 2 ? PanelWidths[panel] : this->width() - PanelWidths[0] - PanelWidths[1]) - 4;
    if (panel == 2) setToolTip(cut ? text : QString());
    update();
}

void PanelBar::showDateAndTime() {
    setText(0, QString::fromStdString(Clock().DateText()));
    setText(1, QString::fromStdString(Clock().TimeText()));
}

void PanelBar::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.setFont(font());
    int left = 0;
    for (int i = 0; i < 3; ++i) {
        const int width = i < 2 ? PanelWidths[i] : this->width() - left;
        const QRect cell(left, 0, width, height());
        painter.fillRect(cell.adjusted(0, 0, -1, 0), fill_);
        painter.setPen(Qt::black);
        // A text longer than its panel ends in an ellipsis; the tool tip of
        // the bar holds it whole.
        const QString& text = texts_.at(static_cast<std::size_t>(i));
        painter.drawText(cell, Qt::AlignCenter,
                         painter.fontMetrics().elidedText(text, Qt::ElideRight, width - 4));
        painter.setPen(palette().color(QPalette::Mid));
        painter.drawLine(cell.right(), 0, cell.right(), height());
        left += width;
    }
}

} // namespace kvr::app
