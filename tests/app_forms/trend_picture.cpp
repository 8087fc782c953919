// A picture of the trend window on the measurements of the demo definition,
// after minutes of the simulator's plant drifting them (its own drift step,
// four a second, as kvr630sim --drift-ms 250), with the line down for half a
// minute; the pointer rests over the plot. The history is filled here, one
// sample a second, as the panel core keeps it.
// Usage: trend_picture OUTPUT.png [MINUTES, default 10]

#include "kvr/app/forms/trend.h"
#include "kvr/sim/drift.h"
#include "kvr/sim/statefile.h"
#include "kvr/sim/uidef.h"
#include "kvr/sim/variables.h"
#include "offline_panel.h"

#include <QApplication>
#include <QMouseEvent>
#include <cmath>
#include <cstdio>
#include <ctime>
#include <iostream>
#include <random>

using namespace kvr::app;

int main(int argc, char** argv) {
    if (argc < 2) {
        std::fprintf(stderr, "usage: trend_picture OUTPUT.png [MINUTES]\n");
        return 2;
    }
    const int minutes = argc > 2 ? std::atoi(argv[2]) : 10;
    QApplication app(argc, argv);

    const std::string examples = KVR_EXAMPLES_DIR;
    const kvr::sim::UiDefinition definition = kvr::sim::readUiDefinition(examples + "/DATA/UI.csv");
    kvr::sim::Variables plant(definition);
    kvr::sim::applyValuesFile(KVR_SIM_DEMO_VALUES, plant);
    std::mt19937 rng(1);

    kvr::test::OfflinePanel panel;
    TPanelCore& core = *panel.core;

    std::vector<SeriesInfo> series;
    std::vector<int> where;
    for (const kvr::sim::UiRow& row : definition.rows)
        if (row.windowIndex == 1 && (row.type == 'A' || row.type == 'I')) {
            series.push_back({row.name, row.units, row.type, row.address, row.decimals});
            where.push_back(plant.find(row.type, row.address));
        }
    core.history().setSeries(series);
    const std::int64_t end = std::time(nullptr);
    const std::int64_t start = end - minutes * 60;
    const std::int64_t downFrom = start + minutes * 60 * 6 / 10;
    for (std::int64_t t = start; t <= end; ++t) {
        for (int step = 0; step < 4; ++step)
            kvr::sim::driftStep(plant, rng);
        Sample sample{t, {}};
        const bool down = t >= downFrom && t < downFrom + 30;
        for (std::size_t i = 0; i < series.size(); ++i) {
            const auto raw = static_cast<std::int16_t>(plant.all()[where[i]].value);
            if (down)
                sample.values.emplace_back();
            else
                sample.values.emplace_back(raw / std::pow(10.0, series[i].decimals));
        }
        core.history().add(sample);
    }

    TTrendForm trend(panel.program, core, panel.dialogs);
    trend.resize(1000, 660);
    trend.show();
    QApplication::processEvents();
    TrendPlot& plot = trend.plot();
    const QPoint at(plot.width() * 3 / 10, plot.height() / 2);
    QMouseEvent move(QEvent::MouseMove, at, plot.mapToGlobal(at), Qt::NoButton, Qt::NoButton,
                     Qt::NoModifier);
    QApplication::sendEvent(&plot, &move);
    QApplication::processEvents();
    if (!trend.grab().save(argv[1])) {
        std::fprintf(stderr, "trend_picture: %s not written\n", argv[1]);
        return 1;
    }
    std::printf("%s\n", argv[1]);
    if (qEnvironmentVariableIsSet("TREND_PICTURE_HOLD")) return QApplication::exec();
    return 0;
}
