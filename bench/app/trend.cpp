// The trend window's costs on the offscreen platform, with 12 measurements
// over 8 hours of samples (drifting values, a gap every hour):
//   - one repaint of the plot (reading the history, drawing every line) at
//     the window's size, against the goal of at most 10 ms;
//   - the processor time of this process with the window shown and a sample
//     added every second, less that with the window hidden, against the goal
//     of at most 2% of a core.
// Usage: bench_trend [SECONDS per case, default 20]

#include "kvr/app/forms/trend.h"

#include "kvr/app/uifile.h"
#include "offline_panel.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QTimer>
#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <iostream>
#include <vector>

using namespace kvr::app;

namespace {

constexpr int Series = 12;
constexpr std::int64_t Hours8 = 8 * 3600;

const char* const Units[Series] = {"degC", "degC", "degC", "degC", "degC", "bar",
                                   "m3/h", "kW",   "%",    "degC", "h",    "cicli"};

Sample drifting(std::int64_t t) {
    Sample s{t, {}};
    const bool down = t % 3600 < 30; // the line down for half a minute an hour
    for (int i = 0; i < Series; ++i) {
        const double v = 20 + 10 * std::sin(t / (300.0 + 40 * i) + i) + (t * 7919 + i) % 13 / 10.0;
        s.values.push_back(down ? std::optional<double>() : std::optional<double>(v));
    }
    return s;
}

double threadSeconds() {
    timespec ts{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &ts);
    return static_cast<double>(ts.tv_sec) + ts.tv_nsec / 1e9;
}

double processSeconds() {
    timespec ts{};
    clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &ts);
    return static_cast<double>(ts.tv_sec) + ts.tv_nsec / 1e9;
}

// Runs the event loop for seconds, adding a sample a second; the share of a
// core this process took.
double cpuShare(TTrendHistory& history, std::int64_t& t, double seconds) {
    QTimer sampler;
    QObject::connect(&sampler, &QTimer::timeout, [&] { history.add(drifting(++t)); });
    sampler.start(1000);
    QElapsedTimer wall;
    const double cpu0 = processSeconds();
    wall.start();
    QTimer::singleShot(static_cast<int>(seconds * 1000), [] { QApplication::quit(); });
    QApplication::exec();
    return (processSeconds() - cpu0) / (wall.nsecsElapsed() / 1e9);
}

} // namespace

int main(int argc, char** argv) {
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
    const double seconds = argc > 1 ? std::atof(argv[1]) : 20.0;
    QApplication app(argc, argv);

    kvr::test::OfflinePanel panel;
    TPanelCore& core = *panel.core;

    TTrendHistory& history = core.history();
    std::vector<SeriesInfo> series;
    for (int i = 0; i < Series; ++i)
        series.push_back({"Measurement " + std::to_string(i + 1), Units[i], 'A',
                          static_cast<std::uint8_t>(i + 1), 1});
    history.setSeries(series);
    std::int64_t t = std::time(nullptr) - Hours8;
    for (std::int64_t k = 0; k < Hours8; ++k)
        history.add(drifting(++t));

    TTrendForm trend(panel.program, core, panel.dialogs);
    trend.show();
    TrendPlot& plot = trend.plot();
    trend.findChild<QPushButton*>("TrendSpan28800")->click();
    QApplication::processEvents();
    // The processor time of each repaint (this thread's), and the time on the
    // clock, which another program on the machine stretches.
    std::vector<double> cpu, wall;
    for (int run = 0; run < 50; ++run) {
        QElapsedTimer timer;
        timer.start();
        const double cpu0 = threadSeconds();
        plot.redraw();
        cpu.push_back((threadSeconds() - cpu0) * 1e3);
        wall.push_back(timer.nsecsElapsed() / 1e6);
    }
    std::sort(cpu.begin(), cpu.end());
    std::sort(wall.begin(), wall.end());
    const double median = cpu[cpu.size() / 2];
    std::printf("trend window, %d series x 8 h (%zu samples, a %.1f MB ring)\n", Series,
                history.size(), history.memoryBound() / 1e6);
    std::printf("  repaint of the 8 h span at %dx%d: median %.2f ms of processor time = %.2f of "
                "the 10 ms goal (slowest %.2f ms; on the clock median %.2f ms)\n",
                plot.width(), plot.height(), median, median / 10.0, cpu.back(),
                wall[wall.size() / 2]);

    // The same history, a sample a second: the window hidden, then shown.
    trend.hide();
    const double hidden = cpuShare(history, t, seconds);
    trend.show();
    const double shown = cpuShare(history, t, seconds);
    const double extra = std::max(0.0, shown - hidden);
    std::printf("  processor time, a sample a second, %.0f s a case: window shown %.3f%% of a "
                "core, hidden %.3f%%: %.3f%% more = %.2f of the 2%% goal\n",
                seconds, shown * 100, hidden * 100, extra * 100, extra / 0.02);
    return 0;
}
