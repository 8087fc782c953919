#pragma once

// The measurements that a program directory's UI definition records, in the
// order of the recording's columns and of the published values.

#include "e2e_support.h"
#include "kvr/app/core/trendsampler.h"
#include "kvr/app/sinks.h"
#include "kvr/app/uifile.h"

#include <vector>

namespace kvr::e2e {

inline std::vector<app::SeriesInfo> programSeries(const ProgramDir& program) {
    app::StderrMessages messages;
    app::JotBoxLog log;
    app::TUIFile ui(program.path() + "/", "DATA", messages, log);
    ui.setFileName("UI.csv");
    if (!ui.load()) return {};
    return app::measurementSeries(ui.rows());
}

} // namespace kvr::e2e
