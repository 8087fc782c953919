#pragma once

// A status bar of three panels of 100, 100 and the rest of the width, each
// filled with one colour and showing its text centred in both directions.

#include <QColor>
#include <QRect>
#include <QString>
#include <QWidget>
#include <array>

namespace kvr::app {

class PanelBar : public QWidget {
  public:
    PanelBar(QWidget* parent, QColor fill);
    void setText(int panel, const QString& text);
    // Panels 0 and 1: the date and time texts of the timing thread; repainted
    // only when they changed.
    void showDateAndTime();
    QString text(int panel) const { return texts_.at(static_cast<std::size_t>(panel)); }

  protected:
    void paintEvent(QPaintEvent* event) override;

  private:
    QRect cell(int panel) const;

    QColor fill_;
    std::array<QString, 3> texts_;
};

} // namespace kvr::app
