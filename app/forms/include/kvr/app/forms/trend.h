#pragma once

// The trend window: the measurements of the user panel over time, read from
// the panel core's history. One strip per unit, stacked over a common time
// axis of clock times, each strip scaled to the lines it shows and labelled
// with its unit; a legend with each measurement's name, units and value (the
// newest, or the one under the mouse pointer), whose tick shows or hides the
// line. Spans of 1 min, 10 min, 1 h and 8 h ending at the newest sample;
// PAUSE holds the view while the history goes on filling. SAVE PICTURE
// writes the plot and legend as PNG, SAVE DATA the samples of the span shown
// as CSV; RECORD starts or ends the panel core's recording into a file.
//
// Cost: the window reads the history only while it is shown, on a timer of
// half a second and only when a sample was added; the lines are drawn into a
// cached image, reduced to the smallest and largest value of each pixel
// column, so that the mouse pointer's readout redraws no line.
//
// Threads: GUI thread only; the history locks itself.

#include "kvr/app/core/panelcore.h"
#include "kvr/app/core/trendhistory.h"

#include <QCheckBox>
#include <QColor>
#include <QImage>
#include <QLabel>
#include <QPolygonF>
#include <QPushButton>
#include <QTimer>
#include <QWidget>
#include <cstdint>
#include <functional>
#include <optional>
#include <vector>

namespace kvr::app {

struct ProgramObjects;
class FormDialogs;

// The spans the window offers, in seconds.
inline constexpr int TrendSpans[] = {60, 600, 3600, 8 * 3600};
inline constexpr int DefaultTrendSpan = 600;
// Samples further apart than this have a gap between them.
inline constexpr std::int64_t TrendMaxStep = 3;

// The colour of the line of series i.
QColor trendColour(std::size_t series);

class TrendPlot : public QWidget {
  public:
    TrendPlot(const TTrendHistory& history, QWidget* parent);

    // The series as the history has them now; the hidden flags follow the
    // names.
    void takeSeries();
    const std::vector<SeriesInfo>& series() const { return series_; }

    void setSpan(int seconds);
    int span() const { return span_; }
    // Paused, the view stays where it is; resumed, it follows the newest
    // sample again.
    void setPaused(bool paused);
    bool paused() const { return paused_; }
    void setSeriesHidden(std::size_t series, bool hidden);
    bool seriesHidden(std::size_t series) const;

    // New samples: the view moves on unless paused.
    void refresh();
    // The span shown: its first and last second.
    std::int64_t viewEnd() const;
    std::int64_t viewStart() const { return viewEnd() - span_; }

    // The units of the strips, top to bottom (those of the lines shown).
    std::vector<std::string> strips() const;
    // The pieces of series i's line in the last drawing, in pixels: one per
    // run of samples without a gap.
    std::vector<QPolygonF> lines(std::size_t series);
    // The drawing at the current size, made now (the benchmark times it).
    void redraw();

    // The sample under the pointer (time and values), or nothing when the
    // pointer left the plot.
    std::function<void(std::optional<std::int64_t> time, const std::vector<float>& values)>
        onPointer;
    // The time of the sample nearest to a point in the plot, if any is held.
    std::optional<std::int64_t> timeAt(int x) const;

  protected:
    void paintEvent(QPaintEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;
    void leaveEvent(QEvent* event) override;

  private:
    struct Strip {
        std::string units;
        std::vector<std::size_t> members;
        double low = 0, high = 1;
        QRect place;
    };
    QRect plotArea() const;
    void render();
    void drawTimeAxis(QPainter& painter, const QRect& area) const;
    void drawStrip(QPainter& painter, const Strip& strip) const;
    void pointAt(std::optional<int> x);

    const TTrendHistory& history_;
    std::vector<SeriesInfo> series_;
    std::vector<bool> hidden_;
    int span_ = DefaultTrendSpan;
    bool paused_ = false;
    std::int64_t pausedEnd_ = 0;
    std::vector<std::vector<QPolygonF>> lines_;
    QImage cache_;
    bool dirty_ = true;
    std::optional<int> pointerX_;
};

class TTrendForm : public QWidget {
  public:
    TTrendForm(ProgramObjects& program, TPanelCore& core, FormDialogs& dialogs);

    TrendPlot& plot() { return *plot_; }
    // What the timer does while the window is shown: new samples are drawn,
    // the legend follows the series and the recording.
    void tick();
    // The refresh timer runs only while the window is shown.
    bool refreshing() const { return timer_.isActive(); }

  protected:
    void showEvent(QShowEvent* event) override;
    void hideEvent(QHideEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;

  private:
    void buildLegend();
    void showValues(std::optional<std::int64_t> time, const std::vector<float>& values);
    void showNewest();
    void showRecording();
    QString folder() const;
    void savePicture();
    void saveData();
    void record(bool on);

    ProgramObjects& program_;
    TPanelCore& core_;
    FormDialogs& dialogs_;
    TrendPlot* plot_;
    QWidget* chart_;
    QWidget* legend_;
    QLabel* timeLabel_;
    QLabel* recordLabel_;
    QPushButton* pause_;
    QPushButton* record_;
    std::vector<QPushButton*> spanButtons_;
    std::vector<QCheckBox*> names_;
    std::vector<QLabel*> values_;
    QTimer timer_;
    std::uint64_t seen_ = 0;
};

} // namespace kvr::app
