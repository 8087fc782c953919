/*
 * Shows a trend window: `TrendPlot` draws the samples of a `TTrendHistory` over a span of seconds
 * into a cached image, with one horizontal strip per unit, and `TTrendForm` puts span, pause, save
 * and record buttons and a legend of the series around it. The form's timer polls the history's
 * `added()` counter. On a change it re-takes the series if they differ, rebuilds the legend and
 * calls `refresh()` on the plot. That call only marks the plot dirty; the next paint renders. The
 * plot's `onPointer` callback sends the legend the values under the mouse, or nothing when the
 * pointer leaves, and the legend then shows the newest values. Hidden flags follow series by name
 * when the series change.
 */
#include "kvr/app/forms/trend.h"

#include "kvr/app/core/csvrow.h"
#include "kvr/app/forms/dialogs.h"
#include "kvr/app/shell/program.h"
#include "kvr/app/texts.h"
#include "kvr/onscreen.h"
#include "kvr/textfile.h"

#include <QButtonGroup>
#include <QDateTime>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QMouseEvent>
#include <QPainter>
#include <QSaveFile>
#include <QScrollArea>
#include <QVBoxLayout>
#include <algorithm>
#include <climits>
#include <cmath>
#include <limits>

namespace kvr::app {

namespace {

// The left margin holds the value labels, which `drawStrip` right-aligns in the first `MarginLeft
// - 6` pixels. The bottom margin holds the clock labels of the time axis.
constexpr int MarginLeft = 62;
constexpr int MarginRight = 10;
constexpr int MarginTop = 6;
constexpr int MarginBottom = 22;
// The vertical pixels between two strips. They are taken from the plot area's height before the
// strips share the rest.
constexpr int StripGap = 10;
constexpr int MinTickSpacing = 80; // pixels between time labels
// The interval of the form's timer. The timer runs only while the form is shown.
constexpr int RefreshMs = 500;
const QColor GridColour(225, 225, 225);
const QColor FrameColour(160, 160, 160);
const QColor PointerColour(90, 90, 90);

QString fromText(const std::string& text) {
    return QString::fromStdString(text);
}

// 1, 2 or 5 times a power of ten, at least raw.
double niceStep(double raw) {
    // Example: raw 0.37 gives floor(log10) of -1 and power 0.1. The multiples 0.1 and 0.2 are too
    // small, so 0.5 is taken. The 1e-9 tolerance lets a raw of 0.2000000001, from float error,
    // still give 0.2. Strips always reach this with a high above their low, so raw is positive.
    const double power = std::pow(10.0, std::floor(std::log10(raw)));
    for (const double m : {1.0, 2.0, 5.0, 10.0})
        if (m * power >= raw * (1 - 1e-9)) return m * power;
    return 10 * power;
}

int stepDecimals(double step) {
    // The decimals needed to print multiples of the step. 0.5 gives 1, 0.01 gives 2, and 20 gives
    // -1, which is clamped to 0. The 1e-9 keeps a log10 of about -2 from flooring to -3.
    return std::clamp(static_cast<int>(-std::floor(std::log10(step) + 1e-9)), 0, 6);
}

QString clock(std::int64_t time, bool seconds) {
    // Local clock time of a Unix time in seconds. Seconds are shown only when asked for, which is
    // when ticks are under a minute apart.
    return QDateTime::fromSecsSinceEpoch(time).toString(seconds ? "hh:mm:ss" : "hh:mm");
}

} // namespace

QColor trendColour(std::size_t series) {
    static const QColor palette[] = {
        {31, 119, 180},  {255, 127, 14}, {44, 160, 44}, {214, 39, 40},
        {148, 103, 189}, {23, 190, 207}, {140, 86, 75}, {227, 119, 194},
        {127, 127, 127}, {188, 189, 34}, {0, 0, 128},   {184, 134, 11},
    };
    // Colours repeat by index modulo the table's size: series 12 draws like series 0. The legend
    // uses the same function, so its swatches match the lines.
    return palette[series % std::size(palette)];
}

// ---------------------------------------------------------------- the plot

TrendPlot::TrendPlot(const TTrendHistory& history, QWidget* parent)
    : QWidget(parent), history_(history) {
    // The object name lets the widget be found by name, like the form's other widgets.
    setObjectName("TrendPlot");
    // With tracking on, `mouseMoveEvent` comes without a pressed button, so the pointer line
    // follows the mouse.
    setMouseTracking(true);
    // `paintEvent` covers the whole widget with the cache, which has the widget's size, so Qt need
    // not clear the background first.
    setAttribute(Qt::WA_OpaquePaintEvent);
    setMinimumSize(320, 200);
    takeSeries();
}

void TrendPlot::takeSeries() {
    // Hidden flags move to the new list by name: a series that was hidden stays hidden, and a new
    // name starts shown. `lines_` is cleared because indices may now point at other series.
    std::vector<SeriesInfo> series = history_.series();
    std::vector<bool> hidden(series.size(), false);
    for (std::size_t i = 0; i < series.size(); ++i)
        for (std::size_t j = 0; j < series_.size(); ++j)
            if (series_[j].name == series[i].name && hidden_[j]) hidden[i] = true;
    series_ = std::move(series);
    hidden_ = std::move(hidden);
    lines_.clear();
    dirty_ = true;
    update();
}

void TrendPlot::setSpan(int seconds) {
    // The span is at least one second, because `render`, `drawTimeAxis` and `timeAt` divide by it.
    span_ = std::max(seconds, 1);
    dirty_ = true;
    update();
}

void TrendPlot::setPaused(bool paused) {
    // The live end is taken before `paused_` is set, so `viewEnd` still computes it. While paused,
    // `viewEnd` returns this frozen value.
    if (paused) pausedEnd_ = viewEnd();
    paused_ = paused;
    dirty_ = true;
    update();
}

void TrendPlot::setSeriesHidden(std::size_t series, bool hidden) {
    if (series >= hidden_.size()) return;
    hidden_[series] = hidden;
    dirty_ = true;
    update();
}

bool TrendPlot::seriesHidden(std::size_t series) const {
    return series < hidden_.size() && hidden_[series];
}

void TrendPlot::refresh() {
    // While paused, new samples draw nothing. Span, hidden and pause changes still redraw through
    // their own dirty flag.
    if (paused_) return;
    dirty_ = true;
    update();
}

std::int64_t TrendPlot::viewEnd() const {
    if (paused_) return pausedEnd_;
    // The live view ends at the newest sample. With an empty history it ends at the current time.
    if (const auto range = history_.timeRange()) return range->second;
    return QDateTime::currentSecsSinceEpoch();
}

std::vector<std::string> TrendPlot::strips() const {
    // One entry per distinct unit, in the order of the first shown series that has it. Hidden
    // series add nothing, and with all hidden the list is empty.
    std::vector<std::string> units;
    for (std::size_t i = 0; i < series_.size(); ++i)
        if (!hidden_[i] && std::find(units.begin(), units.end(), series_[i].units) == units.end())
            units.push_back(series_[i].units);
    return units;
}

std::vector<QPolygonF> TrendPlot::lines(std::size_t series) {
    // Pixel polylines of a series, rendered first if the image is stale. An unknown index gives an
    // empty list.
    if (dirty_ || cache_.size() != size()) render();
    return series < lines_.size() ? lines_[series] : std::vector<QPolygonF>();
}

void TrendPlot::redraw() {
    // Renders at once, whether or not anything is dirty.
    render();
}

QRect TrendPlot::plotArea() const {
    // The plot area is the widget less the margins for value labels on the left and time labels
    // below.
    return rect().adjusted(MarginLeft, MarginTop, -MarginRight, -MarginBottom);
}

// One pass over the samples of the span: each series' runs without a gap, in
// pixel columns, each column reduced to its smallest and largest value; then
// the strips' scales, and the values become heights.
void TrendPlot::render() {
    // The flag is cleared first, so an area too small to draw in still counts as rendered.
    dirty_ = false;
    // The image is allocated again only when the size changes. Otherwise it is reused and cleared
    // to white.
    if (cache_.size() != size()) cache_ = QImage(size(), QImage::Format_ARGB32_Premultiplied);
    cache_.fill(Qt::white);
    const QRect area = plotArea();
    const std::size_t n = series_.size();
    lines_.assign(n, {});
    // Below two pixels either way there is nothing to scale to: the image stays white and every
    // series has no runs.
    if (area.width() < 2 || area.height() < 2) return;

    const std::int64_t end = viewEnd();
    const std::int64_t start = end - span_;
    // Width less one, so the span's last second lands on the right-hand column. Example: width 601
    // and span 600 give one column a second, with start at `area.left()` and end at `left + 600`,
    // which is `area.right()`.
    const double columnsPerSecond = static_cast<double>(area.width() - 1) / span_;
    // Per-series state of one pass. It holds the run being built, the column being gathered
    // (`INT_MIN` for none), that column's low and high, which of them to draw first, and the
    // span's min and max for the strip scale.
    struct Build {
        QPolygonF run;
        int column = INT_MIN;
        float low = 0, high = 0;
        bool lowFirst = true;
        double min = std::numeric_limits<double>::infinity();
        double max = -std::numeric_limits<double>::infinity();
    };
    std::vector<Build> builds(n);
    // A column of several samples becomes its smallest and largest value,
    // in the order they came: the vertical stroke of what the column holds.
    auto flushColumn = [](Build& b) {
        // No open column, nothing to flush.
        if (b.column == INT_MIN) return;
        const double x = b.column;
        // A column of one value, or of equal values, is a single point.
        if (b.high == b.low)
            b.run << QPointF(x, b.low);
        else if (b.lowFirst)
            b.run << QPointF(x, b.low) << QPointF(x, b.high);
        else
            b.run << QPointF(x, b.high) << QPointF(x, b.low);
        // The column is closed, so the next sample opens a new one.
        b.column = INT_MIN;
    };
    // Closes the open column, then moves the run to the series' runs if it has points. An empty
    // run is dropped.
    auto endRun = [&](Build& b, std::vector<QPolygonF>& runs) {
        flushColumn(b);
        if (!b.run.isEmpty()) runs.push_back(std::move(b.run));
        b.run = QPolygonF();
    };
    // The time of the previous sample visited. `INT64_MIN` means none, so the first sample is
    // never a jump.
    std::int64_t previous = INT64_MIN;
    history_.visit(start, end, [&](std::int64_t t, const float* values, std::size_t count) {
        // Consecutive samples further apart than `TrendMaxStep` break every series' run, so no
        // line bridges the gap.
        const bool jump = previous != INT64_MIN && t - previous > TrendMaxStep;
        previous = t;
        const int column =
            area.left() + static_cast<int>(std::lround((t - start) * columnsPerSecond));
        for (std::size_t i = 0; i < n; ++i) {
            if (hidden_[i]) continue;
            Build& b = builds[i];
            // Series past the sample's count read as NaN. Like a NaN value, they end the run.
            const float v = i < count ? values[i] : std::numeric_limits<float>::quiet_NaN();
            if (jump || std::isnan(v)) endRun(b, lines_[i]);
            if (std::isnan(v)) continue;
            // A new column flushes the last one and starts with this value as both low and high.
            if (column != b.column) {
                flushColumn(b);
                b.column = column;
                b.low = b.high = v;
            } else if (v < b.low) {
                b.low = v;
                // The extreme that came last is drawn second, so the line goes on from it.
                // Example: 5, 3, 8 in one column: 3 sets `lowFirst` false, then 8 sets it true,
                // giving the stroke 3 to 8.
                b.lowFirst = false;
            } else if (v > b.high) {
                b.high = v;
                b.lowFirst = true;
            }
            // Min and max over all shown samples of the span feed the strip scale below.
            b.min = std::min(b.min, static_cast<double>(v));
            b.max = std::max(b.max, static_cast<double>(v));
        }
    });
    // Closes each series' last run once the visit ends.
    for (std::size_t i = 0; i < n; ++i)
        endRun(builds[i], lines_[i]);

    // The strips, one per unit of the lines shown, with a scale of round
    // steps round what they show.
    std::vector<Strip> strips;
    for (const std::string& units : this->strips()) {
        Strip strip{units, {}, 0, 1, {}};
        // Starts as an empty range, where low is above high, for the min and max below.
        double low = std::numeric_limits<double>::infinity(), high = -low;
        int decimals = 0;
        for (std::size_t i = 0; i < n; ++i) {
            if (hidden_[i] || series_[i].units != units) continue;
            strip.members.push_back(i);
            low = std::min(low, builds[i].min);
            high = std::max(high, builds[i].max);
            decimals = std::max<int>(decimals, series_[i].decimals);
        }
        // A strip with no values in the span gets 0 to 1.
        if (low > high) low = 0, high = 1;
        // A range narrower than one step of the finest decimals is widened by the larger of that
        // step and 2% of the low. Example: decimals 1 and every value 20.0 give a half of max(0.1,
        // 0.4) = 0.4, so the range is 19.6 to 20.4.
        if (high - low < std::pow(10.0, -decimals)) {
            const double half = std::max(std::pow(10.0, -decimals), std::abs(low) * 0.02);
            low -= half;
            high += half;
        }
        strips.push_back(strip);
        strips.back().low = low;
        strips.back().high = high;
    }
    if (!strips.empty()) {
        // A strip of more lines gets more room.
        auto weight = [](const Strip& strip) {
            // One member weighs 1, and three weigh 1.8.
            return 1 + 0.4 * (static_cast<double>(strip.members.size()) - 1);
        };
        const int k = static_cast<int>(strips.size());
        double weights = 0;
        for (const Strip& strip : strips)
            weights += weight(strip);
        // The height left once the gaps between the k strips are taken out.
        const double room = area.height() - (k - 1) * StripGap;
        int top = area.top();
        for (int s = 0; s < k; ++s) {
            Strip& strip = strips[static_cast<std::size_t>(s)];
            // The last strip takes what is left down to the area's bottom, so rounding down the
            // others' heights leaves no empty band.
            const int height = s == k - 1 ? area.bottom() + 1 - top
                                          : static_cast<int>(room * weight(strip) / weights);
            strip.place = QRect(area.left(), top, area.width(), height);
            top += height + StripGap;
            // About one tick each 36 pixels, and at least two. Low and high go out to multiples of
            // the nice step. Example: 19.6 to 20.4 in 180 pixels gives 5 ticks and a raw step of
            // 0.16, so step 0.2, and the range stays 19.6 to 20.4.
            const int ticks = std::max(2, height / 36);
            const double step = niceStep((strip.high - strip.low) / ticks);
            strip.low = std::floor(strip.low / step + 1e-9) * step;
            strip.high = std::ceil(strip.high / step - 1e-9) * step;
            // Maps values to pixel rows: the strip's low sits on its bottom row and its high on
            // its top.
            const double scale = strip.place.height() / (strip.high - strip.low);
            for (const std::size_t i : strip.members)
                for (QPolygonF& run : lines_[i])
                    for (QPointF& p : run)
                        p.setY(strip.place.bottom() - (p.y() - strip.low) * scale);
        }
    }

    QPainter painter(&cache_);
    painter.setFont(font());
    // The grid and labels go down before the lines, so the lines lie over them.
    drawTimeAxis(painter, area);
    for (const Strip& strip : strips)
        drawStrip(painter, strip);
    // Smoothed edges where a line has room to show them (at most a sample a
    // pixel); a longer span is strokes of whole pixels, drawn faster plain.
    painter.setRenderHint(QPainter::Antialiasing, span_ <= area.width());
    for (const Strip& strip : strips) {
        painter.save();
        // Clipped to the strip, one pixel more above, below and right, so the copy drawn a pixel
        // lower and the rightmost column still show.
        painter.setClipRect(strip.place.adjusted(0, -1, 1, 1));
        for (const std::size_t i : strip.members) {
            // A cosmetic pen of one pixel takes the painter's fast path; the
            // line is drawn twice, a pixel apart, to stand out.
            QPen pen(trendColour(i), 1);
            pen.setCosmetic(true);
            painter.setPen(pen);
            for (const QPolygonF& run : lines_[i]) {
                // A run of one column has no length as a polyline. It is filled as a rectangle
                // round its points, one pixel larger on each side.
                if (run.size() == 1 || run.front().x() == run.back().x()) {
                    const QRectF dot =
                        QRectF(run.front(), run.back()).normalized().adjusted(-1, -1, 1, 1);
                    painter.fillRect(dot, trendColour(i));
                    continue;
                }
                painter.drawPolyline(run);
                painter.translate(0, 1);
                painter.drawPolyline(run);
                painter.translate(0, -1);
            }
        }
        painter.restore();
    }
}

void TrendPlot::drawTimeAxis(QPainter& painter, const QRect& area) const {
    const std::int64_t end = viewEnd();
    const std::int64_t start = end - span_;
    const double pixelsPerSecond = static_cast<double>(area.width() - 1) / span_;
    // Candidate tick spacings in seconds. The first one at least `MinTickSpacing` pixels wide is
    // taken, or four hours if none is. Example: 801 columns over 600 seconds give 1.335 pixels a
    // second, so 60 seconds (80.1 pixels) is taken.
    static const int steps[] = {5, 10, 15, 30, 60, 120, 300, 600, 900, 1800, 3600, 7200, 14400};
    int step = steps[std::size(steps) - 1];
    for (const int s : steps)
        if (s * pixelsPerSecond >= MinTickSpacing) {
            step = s;
            break;
        }
    // Round clock times in local time.
    const std::int64_t offset = QDateTime::fromSecsSinceEpoch(start).offsetFromUtc();
    // The first tick at or after start that is a multiple of the step in local time. The UTC
    // offset is added before rounding up and taken away after.
    std::int64_t tick = ((start + offset + step - 1) / step) * step - offset;
    const QFontMetrics metrics(painter.font());
    for (; tick <= end; tick += step) {
        const int x = area.left() + static_cast<int>(std::lround((tick - start) * pixelsPerSecond));
        painter.setPen(GridColour);
        painter.drawLine(x, area.top(), x, area.bottom());
        // Ticks under a minute apart show seconds.
        const QString label = clock(tick, step < 60);
        const int w = metrics.horizontalAdvance(label);
        // A label is kept inside the widget, so the first and last ones are not cut off at its
        // edges.
        const int left = std::clamp(x - w / 2, 0, width() - w - 1);
        painter.setPen(Qt::black);
        painter.drawText(QRect(left, area.bottom() + 4, w + 1, metrics.height()), Qt::AlignCenter,
                         label);
    }
}

void TrendPlot::drawStrip(QPainter& painter, const Strip& strip) const {
    const QRect& place = strip.place;
    // The same tick count and step rule as `render` uses for this strip's height and rounded
    // range.
    const int ticks = std::max(2, place.height() / 36);
    const double step = niceStep((strip.high - strip.low) / ticks);
    const int decimals = stepDecimals(step);
    const double scale = place.height() / (strip.high - strip.low);
    const QFontMetrics metrics(painter.font());
    // The tolerance lets the top line at `high` be drawn despite float error in the sum of steps.
    for (double v = strip.low; v <= strip.high + step * 1e-6; v += step) {
        const int y = place.bottom() - static_cast<int>(std::lround((v - strip.low) * scale));
        painter.setPen(GridColour);
        painter.drawLine(place.left(), y, place.right(), y);
        painter.setPen(Qt::black);
        // A value within a millionth of a step of zero prints as 0, not as a tiny negative.
        const QString label = QString::number(std::abs(v) < step * 1e-6 ? 0.0 : v, 'f', decimals);
        // Within the strip's height, clear of the next strip's labels.
        const int top = std::clamp(y - metrics.height() / 2, place.top() - 2,
                                   place.bottom() + 2 - metrics.height());
        painter.drawText(QRect(0, top, MarginLeft - 6, metrics.height()),
                         Qt::AlignRight | Qt::AlignVCenter, label);
    }
    painter.setPen(FrameColour);
    // The frame lies inside the strip's rectangle, hence one pixel less on the right and bottom.
    painter.drawRect(place.adjusted(0, 0, -1, -1));
    // The unit, on a white ground in the strip's top left corner.
    if (!fromText(strip.units).trimmed().isEmpty()) {
        QFont bold = painter.font();
        bold.setBold(true);
        painter.setFont(bold);
        const QFontMetrics boldMetrics(bold);
        const QString units = fromText(strip.units).trimmed();
        const QRect label(place.left() + 1, place.top() + 1,
                          boldMetrics.horizontalAdvance(units) + 8, boldMetrics.height());
        painter.fillRect(label, QColor(255, 255, 255, 220));
        painter.setPen(Qt::black);
        painter.drawText(label, Qt::AlignCenter, units);
        // Back to the widget's font, which `render` set on the painter, for the strips that
        // follow.
        painter.setFont(font());
    }
}

void TrendPlot::paintEvent(QPaintEvent*) {
    // The image is rendered only when stale. The pointer line is drawn over it on each paint and
    // is never part of it, so moving the mouse costs no render.
    if (dirty_ || cache_.size() != size()) render();
    QPainter painter(this);
    painter.drawImage(0, 0, cache_);
    if (pointerX_) {
        const QRect area = plotArea();
        painter.setPen(QPen(PointerColour, 1, Qt::DashLine));
        painter.drawLine(*pointerX_, area.top(), *pointerX_, area.bottom());
    }
}

// A new size needs a new image, and the next paint renders it.
void TrendPlot::resizeEvent(QResizeEvent* event) {
    dirty_ = true;
    QWidget::resizeEvent(event);
}

std::optional<std::int64_t> TrendPlot::timeAt(int x) const {
    const QRect area = plotArea();
    if (area.width() < 2) return std::nullopt;
    const std::int64_t start = viewStart();
    // The time under the column x, by the same scale as `render`'s columns.
    const std::int64_t wanted =
        start + std::llround(static_cast<double>(x - area.left()) * span_ / (area.width() - 1));
    std::optional<std::int64_t> nearest;
    // About one column's worth of seconds plus one. Example: 3600 seconds over 601 columns give 5
    // + 1 = 6. The nearest sample within that reach is taken, or none if there is none.
    const std::int64_t reach = std::max<std::int64_t>(1, span_ / (area.width() - 1) + 1);
    history_.visit(wanted - reach, wanted + reach, [&](std::int64_t t, const float*, std::size_t) {
        if (!nearest || std::llabs(t - wanted) < std::llabs(*nearest - wanted)) nearest = t;
    });
    return nearest;
}

void TrendPlot::pointAt(std::optional<int> x) {
    // An unchanged pointer does nothing: no repaint and no callback.
    if (x == pointerX_) return;
    const QRect area = plotArea();
    // A pointer outside the plot area counts as none.
    if (x && (*x < area.left() || *x > area.right())) x.reset();
    pointerX_ = x;
    update();
    if (!onPointer) return;
    std::optional<std::int64_t> time = x ? timeAt(*x) : std::nullopt;
    // Series with no value at the sample, or past its count, stay NaN.
    std::vector<float> values(series_.size(), std::numeric_limits<float>::quiet_NaN());
    if (time)
        history_.visit(*time, *time, [&](std::int64_t, const float* v, std::size_t count) {
            std::copy_n(v, std::min(count, values.size()), values.begin());
        });
    // With no time the form shows the newest values instead.
    onPointer(time, values);
}

void TrendPlot::mouseMoveEvent(QMouseEvent* event) {
    pointAt(event->position().toPoint().x());
}

void TrendPlot::leaveEvent(QEvent*) {
    pointAt(std::nullopt);
}

// ---------------------------------------------------------------- the window

TTrendForm::TTrendForm(ProgramObjects& program, TPanelCore& core, FormDialogs& dialogs)
    : program_(program), core_(core), dialogs_(dialogs) {
    setObjectName("TrendForm");
    // A top-level window of its own, not part of the panel.
    setWindowFlags(Qt::Window);
    QFont small = font();
    small.setPixelSize(13);
    setFont(small);
    resize(1000, 660);
    // Smaller where the screen has no room for it.
    onscreen::keepOnScreen(*this, [this](QSize room) {
        if (!room.isEmpty() && (width() > room.width() || height() > room.height()))
            resize(size().boundedTo(room));
    });

    auto* bar = new QHBoxLayout;
    auto* spans = new QButtonGroup(this);
    // Each span gets a button, labelled by its seconds. Any value other than 60, 600 or 3600 is
    // labelled as eight hours. The button group keeps one of them checked.
    for (const int seconds : TrendSpans) {
        const char* key = seconds == 60     ? "TREND_SPAN_1MIN"
                          : seconds == 600  ? "TREND_SPAN_10MIN"
                          : seconds == 3600 ? "TREND_SPAN_1H"
                                            : "TREND_SPAN_8H";
        auto* button = new QPushButton(fromText(text(key)), this);
        button->setObjectName(QString("TrendSpan%1").arg(seconds));
        button->setCheckable(true);
        button->setChecked(seconds == DefaultTrendSpan);
        spans->addButton(button);
        connect(button, &QPushButton::clicked, this, [this, seconds] { plot_->setSpan(seconds); });
        bar->addWidget(button);
        spanButtons_.push_back(button);
    }
    bar->addSpacing(16);
    pause_ = new QPushButton(fromText(text("TREND_PAUSE")), this);
    pause_->setObjectName("TrendPause");
    pause_->setCheckable(true);
    // Pausing freezes the plot's view end, and the button then reads as resume.
    connect(pause_, &QPushButton::toggled, this, [this](bool paused) {
        plot_->setPaused(paused);
        pause_->setText(fromText(text(paused ? "TREND_RESUME" : "TREND_PAUSE")));
    });
    bar->addWidget(pause_);
    bar->addStretch();
    auto* picture = new QPushButton(fromText(text("TREND_SAVE_PICTURE")), this);
    picture->setObjectName("TrendSavePicture");
    connect(picture, &QPushButton::clicked, this, [this] { savePicture(); });
    auto* data = new QPushButton(fromText(text("TREND_SAVE_DATA")), this);
    data->setObjectName("TrendSaveData");
    connect(data, &QPushButton::clicked, this, [this] { saveData(); });
    record_ = new QPushButton(fromText(text("TREND_RECORD")), this);
    record_->setObjectName("TrendRecord");
    record_->setCheckable(true);
    // `clicked` passes the new checked state. `record` then sets the checked state from what
    // actually happened.
    connect(record_, &QPushButton::clicked, this, [this](bool on) { record(on); });
    for (QPushButton* b : {picture, data, record_})
        bar->addWidget(b);

    // A white container of plot and legend. `savePicture` grabs this whole widget, so the picture
    // includes the legend.
    chart_ = new QWidget(this);
    chart_->setObjectName("TrendChart");
    chart_->setAutoFillBackground(true);
    QPalette white = chart_->palette();
    white.setColor(QPalette::Window, Qt::white);
    chart_->setPalette(white);
    auto* chartRow = new QHBoxLayout(chart_);
    chartRow->setContentsMargins(4, 4, 4, 4);
    plot_ = new TrendPlot(core_.history(), chart_);
    // A pointer over a sample shows its values. Leaving the plot, or a column with no sample near
    // it, shows the newest ones.
    plot_->onPointer = [this](std::optional<std::int64_t> time, const std::vector<float>& values) {
        if (time)
            showValues(time, values);
        else
            showNewest();
    };
    chartRow->addWidget(plot_, 1);
    legend_ = new QWidget(chart_);
    legend_->setObjectName("TrendLegend");
    // A fixed width, so the plot does not change size as value texts change.
    legend_->setFixedWidth(280);
    chartRow->addWidget(legend_);

    recordLabel_ = new QLabel(this);
    recordLabel_->setObjectName("TrendRecordPath");
    auto* column = new QVBoxLayout(this);
    column->addLayout(bar);
    column->addWidget(chart_, 1);
    column->addWidget(recordLabel_);

    timer_.setInterval(RefreshMs);
    connect(&timer_, &QTimer::timeout, this, [this] { tick(); });
    // Comes after `plot_` exists, because the legend reads its series and hidden flags.
    buildLegend();
}

// One row a series: its tick and colour, name and units, and its value.
void TTrendForm::buildLegend() {
    // The old layout and rows are deleted before new ones are built. `names_` and `values_` point
    // at those deleted widgets, so they are cleared as well.
    delete legend_->layout();
    for (QWidget* child : legend_->findChildren<QWidget*>(Qt::FindDirectChildrenOnly))
        delete child;
    names_.clear();
    values_.clear();
    auto* grid = new QGridLayout(legend_);
    grid->setContentsMargins(6, 0, 0, 0);
    grid->setVerticalSpacing(2);
    timeLabel_ = new QLabel(legend_);
    timeLabel_->setObjectName("TrendTime");
    QFont bold = font();
    bold.setBold(true);
    timeLabel_->setFont(bold);
    grid->addWidget(timeLabel_, 0, 0, 1, 2);
    const std::vector<SeriesInfo>& series = plot_->series();
    for (std::size_t i = 0; i < series.size(); ++i) {
        auto* name = new QCheckBox(fromText(csvColumnName(series[i])), legend_);
        name->setObjectName(QString("TrendSeries%1").arg(i));
        // The check boxes start from the plot's hidden flags, which `takeSeries` carried over by
        // name.
        name->setChecked(!plot_->seriesHidden(i));
        // A transparent 18 by 12 icon with a 4-pixel bar in the series' line colour.
        QPixmap swatch(18, 12);
        swatch.fill(Qt::transparent);
        QPainter paint(&swatch);
        paint.fillRect(0, 4, 18, 4, trendColour(i));
        paint.end();
        name->setIcon(QIcon(swatch));
        connect(name, &QCheckBox::toggled, this,
                [this, i](bool shown) { plot_->setSeriesHidden(i, !shown); });
        auto* value = new QLabel(legend_);
        value->setObjectName(QString("TrendValue%1").arg(i));
        value->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
        value->setMinimumWidth(56);
        const int row = static_cast<int>(i) + 1;
        grid->addWidget(name, row, 0);
        grid->addWidget(value, row, 1);
        names_.push_back(name);
        values_.push_back(value);
    }
    // Extra height goes below the last row, keeping the rows at the top.
    grid->setRowStretch(static_cast<int>(series.size()) + 1, 1);
    grid->setColumnStretch(0, 1);
    // A fresh legend starts with the newest values.
    showNewest();
}

void TTrendForm::showValues(std::optional<std::int64_t> time, const std::vector<float>& values) {
    timeLabel_->setText(time ? fromText(csvTime(*time)) : QString());
    const std::vector<SeriesInfo>& series = plot_->series();
    for (std::size_t i = 0; i < values_.size(); ++i) {
        const std::string value =
            i < values.size() && i < series.size() ? csvValue(values[i], series[i].decimals) : "";
        values_[i]->setText(value.empty() ? QString("-") : fromText(value));
    }
}

// The values at the right-hand end of the view.
void TTrendForm::showNewest() {
    const std::int64_t end = plot_->viewEnd();
    std::optional<std::int64_t> time;
    std::vector<float> values(plot_->series().size(), std::numeric_limits<float>::quiet_NaN());
    // Looks back one `TrendMaxStep` from the view's end. The last sample the visit yields sets
    // time and values; with none found the time label is blank and the values are dashes.
    core_.history().visit(end - TrendMaxStep, end,
                          [&](std::int64_t t, const float* v, std::size_t count) {
                              time = t;
                              std::copy_n(v, std::min(count, values.size()), values.begin());
                          });
    showValues(time, values);
}

void TTrendForm::showRecording() {
    const std::string path = core_.recordingPath();
    // The button follows the core, so a recording stopped or refused elsewhere unchecks it. A
    // failure text takes the place of the path.
    record_->setChecked(!path.empty());
    const std::string failure = core_.recordingFailure();
    recordLabel_->setText(path.empty()       ? QString()
                          : !failure.empty() ? fromText(failure)
                                             : fromText(text("TREND_RECORDING") + ": " + path));
}

void TTrendForm::tick() {
    // The recording state is shown on every tick. The rest waits until the history has new
    // samples.
    showRecording();
    const std::uint64_t added = core_.history().added();
    if (added == seen_) return;
    seen_ = added;
    // A change in the series list re-takes the series and rebuilds the legend before the plot
    // refreshes.
    if (core_.history().series() != plot_->series()) {
        plot_->takeSeries();
        buildLegend();
    }
    plot_->refresh();
    // While paused, or while the mouse is over the plot, the legend keeps the values it shows.
    if (!plot_->paused() && !plot_->underMouse()) showNewest();
}

void TTrendForm::showEvent(QShowEvent* event) {
    const std::string title =
        program_.AppStrings ? program_.AppStrings->lookup("APPLICATION_TITLE") : std::string();
    setWindowTitle(fromText((title.empty() ? "" : title + " - ") + text("TREND_TITLE")));
    // Unequal to any count seen so far, so the tick below draws at once.
    seen_ = ~std::uint64_t{0};
    tick();
    timer_.start();
    QWidget::showEvent(event);
}

void TTrendForm::hideEvent(QHideEvent* event) {
    timer_.stop();
    QWidget::hideEvent(event);
}

void TTrendForm::keyPressEvent(QKeyEvent* event) {
    // F5 also closes the window, as the panel's F5 opens it.
    if (event->key() == Qt::Key_Escape || event->key() == Qt::Key_F5) {
        close();
        return;
    }
    QWidget::keyPressEvent(event);
}

QString TTrendForm::folder() const {
    return fromText(resolvePath(program_.UIFile->batchPath("")));
}

void TTrendForm::savePicture() {
    // A default name with the time down to the second, for example trend-20240101-093000.png.
    const QString name =
        "trend-" + QDateTime::currentDateTime().toString("yyyyMMdd-hhmmss") + ".png";
    const QString path = dialogs_.saveFileName(this, folder(), name, "PNG (*.png)",
                                               {fromText(text("FILE_PICTURE_TITLE")), {}});
    if (path.isEmpty()) return;
    QSaveFile file(path);
    // `QSaveFile` writes to a temporary file and replaces the target only on `commit`, so a failed
    // save leaves any existing file as it was.
    const bool saved = file.open(QIODevice::WriteOnly) &&
                       chart_->grab().toImage().save(&file, "PNG") && file.commit();
    if (!saved)
        program_.Messages->show("ATTENZIONE", text("TREND_NOT_SAVED") + ": " + path.toStdString(),
                                false);
}

// The samples of the span shown, every series, in the recording's format.
void TTrendForm::saveData() {
    const QString name =
        "trend-" + QDateTime::currentDateTime().toString("yyyyMMdd-hhmmss") + ".csv";
    const QString path = dialogs_.saveFileName(this, folder(), name, "CSV (*.csv)",
                                               {fromText(text("FILE_DATA_TITLE")), {}});
    if (path.isEmpty()) return;
    const std::vector<SeriesInfo>& series = plot_->series();
    // A header, then one row per sample from the view's start to its end, in the order the history
    // visits them.
    std::string bytes = csvHeader(series);
    core_.history().visit(plot_->viewStart(), plot_->viewEnd(),
                          [&](std::int64_t t, const float* values, std::size_t count) {
                              bytes += csvRow(t, values, count, series);
                          });
    if (!replaceFileBytes(path.toStdString(), bytes))
        program_.Messages->show("ATTENZIONE", text("TREND_NOT_SAVED") + ": " + path.toStdString(),
                                false);
}

void TTrendForm::record(bool on) {
    // Unchecking stops the recording and updates the label and button.
    if (!on) {
        core_.stopRecording();
        showRecording();
        return;
    }
    const QString name =
        "record-" + QDateTime::currentDateTime().toString("yyyyMMdd-hhmmss") + ".csv";
    // An existing file is appended to: the open dialog, which asks nothing
    // about replacing it and takes a new name as well.
    const QString path = dialogs_.openFileName(
        this, folder(), name, "CSV (*.csv)",
        {fromText(text("FILE_RECORD_TITLE")), fromText(text("FILE_RECORD_ACCEPT"))});
    std::string error;
    // A cancelled dialog gives an empty path, and nothing starts. `showRecording` then unchecks
    // the button again.
    if (!path.isEmpty() && !core_.startRecording(path.toStdString(), &error))
        program_.Messages->show("ATTENZIONE", text("TREND_NOT_RECORDING") + ": " + error, false);
    showRecording();
}

} // namespace kvr::app
