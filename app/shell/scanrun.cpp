#include "kvr/app/shell/scanrun.h"

#include "kvr/app/core/cmdline.h"
#include "kvr/app/encoding.h"
#include "kvr/app/fields.h"
#include "kvr/app/setupfile.h"
#include "kvr/app/texts.h"
#include "kvr/clock.h"

#include <QCoreApplication>
#include <QMetaObject>
#include <iostream>

namespace kvr::app {

namespace {

// The scan looks at the server's status this often: a completion is taken
// within a millisecond or so of the time-out that ends most requests, without
// a hand-over from the server's thread.
constexpr int StepPeriodMs = 1;
constexpr std::uint32_t ReportPeriodMs = 1000;

const ScanRun* underWay = nullptr;

std::optional<std::uint32_t> timeoutOf(const std::string& text) {
    if (text.empty() || text.size() > 5 ||
        !std::all_of(text.begin(), text.end(), [](char c) { return c >= '0' && c <= '9'; }))
        return std::nullopt;
    const auto ms = static_cast<std::uint32_t>(std::stoul(text));
    if (ms < 1 || ms > 60000) return std::nullopt;
    return ms;
}

} // namespace

ScanPlan planScan(const _CmdLineData& cmd, const TSPort& line) {
    ScanPlan plan;
    const AddressList list = parseAddresses(cmd.ScanRange, false, true);
    if (!list.error.empty()) {
        plan.error = "/B" + cmd.ScanRange + ": " + text("ADDRESS_" + list.error);
        return plan;
    }
    plan.addresses = list.addresses;
    plan.timeoutMs = scanTimeoutMs(line.baudRate, line.parity, line.byteSize, line.stopBits);
    if (!cmd.ScanTimeout.empty()) {
        const auto ms = timeoutOf(cmd.ScanTimeout);
        if (!ms) plan.error = "/T" + cmd.ScanTimeout + ": " + text("SCAN_BAD_TIMEOUT");
        plan.timeoutMs = ms.value_or(0);
    }
    return plan;
}

ScanRun::ScanRun(ProtocolApi& protocol, const ScanPlan& plan)
    : protocol_(protocol), scan_(protocol, plan.addresses, plan.timeoutMs), started_(tickMs()),
      lastReport_(started_) {
    QObject::connect(&timer_, &QTimer::timeout, this, [this] { step(); });
    timer_.start(StepPeriodMs);
    underWay = this;
    std::cerr << formatText("scan of %zu addresses, %u ms each at most", plan.addresses.size(),
                            plan.timeoutMs)
              << std::endl;
    QMetaObject::invokeMethod(
        this, [this] { step(); }, Qt::QueuedConnection);
}

ScanRun::~ScanRun() {
    if (underWay == this) underWay = nullptr;
}

const ScanRun* ScanRun::running() {
    return underWay;
}

void ScanRun::step() {
    if (finished_) return;
    const std::uint32_t now = tickMs();
    scan_.step(now);
    for (; printed_ < scan_.found().size(); ++printed_)
        std::cout << terminalText(scanLine(scan_.found()[printed_])) << std::endl;
    if (scan_.finished()) {
        finish();
        return;
    }
    if (tickAfter(now, lastReport_ + ReportPeriodMs)) report(now);
}

void ScanRun::report(std::uint32_t now) {
    lastReport_ = now;
    std::cerr << formatText("scan: address %d, %zu found, %u s left", scan_.current(),
                            scan_.found().size(), (scan_.timeLeftMs() + 999) / 1000)
              << std::endl;
}

// A port that stopped the scan is told with its cause, and the scan fails
// whatever it found before: the rest of the bus was not asked.
void ScanRun::finish() {
    finished_ = true;
    underWay = nullptr;
    timer_.stop();
    const double seconds = (tickMs() - started_) / 1000.0;
    std::cout << terminalText(formatText("%s: %zu, %.1f s", text("SCAN_FOUND").c_str(),
                                         scan_.found().size(), seconds))
              << std::endl;
    const ScanDropped& dropped = scan_.dropped();
    if (dropped.total() > 0)
        std::cerr << formatText("scan: answers dropped: %u late, %u garbled, %u without data; a "
                                "longer answer time-out (/T) may help",
                                dropped.late, dropped.garbled, dropped.withoutData)
                  << std::endl;
    if (scan_.portFailed()) {
        const protocol::LineStatus line = protocol_.GetLineState();
        const auto cause = static_cast<PortCause>(line.TryCause);
        std::cerr << terminalText(
                         text("SCAN_PORT_FAILED") + ": " +
                         portCauseText(line.Port,
                                       cause == PortCause::None ? PortCause::Failed : cause,
                                       line.Group))
                  << std::endl;
    }
    QCoreApplication::exit(scan_.found().empty() || scan_.portFailed() ? 1 : 0);
}

} // namespace kvr::app
