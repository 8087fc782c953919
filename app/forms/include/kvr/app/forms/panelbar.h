#pragma once

// A status bar of three panels of 100, 100 and the rest of the width, each
// filled with one colour and showing its text centred in both directions.

#include <QColor>
#include <QRawFont>
#include <QRect>
#include <QString>
#include <QWidget>
#include <array>

namespace kvr::app {

class PanelBar : public QWidget {
  public:
    PanelBar(QWidget* parent, QColor fill);
    // The text in its colour (the message panel shows a message's severity).
    void setText(int panel, const QString& text, QColor colour = Qt::black);
    QColor textColour(int panel) const { return colours_.at(static_cast<std::size_t>(panel)); }
    // Panels 0 and 1: the date and time texts of the timing thread; repainted
    // only when they changed.
    void showDateAndTime();
    QString text(int panel) const { return texts_.at(static_cast<std::size_t>(panel)); }

  protected:
    void paintEvent(QPaintEvent* event) override;
    void changeEvent(QEvent* event) override;

  private:
    QRect cell(int panel) const;
    // Draws a date or time text centred in its panel from the font's glyphs,
    // without laying it out (false when the font has not every glyph).
    bool drawPlain(QPainter& painter, const QRect& cell, const QString& text);

    QColor fill_;
    std::array<QString, 3> texts_;
    std::array<QColor, 3> colours_{Qt::black, Qt::black, Qt::black};
    QRawFont rawFont_; // the font's glyphs for drawPlain; made at the first use
};

} // namespace kvr::app
