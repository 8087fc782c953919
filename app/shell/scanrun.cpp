/*
 * Runs a command-line scan of a range of controller addresses and prints the controllers it finds.
 * planScan() turns the /B range and an optional /T time-out into a plan; without /T, the time-out
 * comes from the serial line settings. ScanRun issues requests from the GUI thread through send().
 * onResult() takes the answers on the server's thread and posts show() back only when there is
 * output or a wait; moveOn() then schedules the next send or ends the scan. A mutex guards the
 * scan state that both threads share.
 */
#include "kvr/app/shell/scanrun.h"

#include "kvr/app/core/cmdline.h"
#include "kvr/app/encoding.h"
#include "kvr/app/fields.h"
#include "kvr/app/setupfile.h"
#include "kvr/app/texts.h"
#include "kvr/clock.h"

#include <QCoreApplication>
#include <QMetaObject>
#include <QTimer>
#include <iostream>

namespace kvr::app {

namespace {

// A request the server refused (it was still busy starting) is sent again
// after this pause.
constexpr int RetryMs = 1;
constexpr std::uint32_t ReportPeriodMs = 1000;

// The run under way, returned by ScanRun::running(); finish() and that run's destructor clear it.
const ScanRun* underWay = nullptr;

// Only 1 to 5 digits are accepted, so stoul cannot throw. The value must then lie in 1..60000 ms:
// "250" gives 250, while "0" and "99999" give nothing.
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
        // The text key is "ADDRESS_" followed by the parser's error code, and the message names
        // the /B argument as given.
        plan.error = "/B" + cmd.ScanRange + ": " + text("ADDRESS_" + list.error);
        return plan;
    }
    plan.addresses = list.addresses;
    plan.timeoutMs = scanTimeoutMs(line.baudRate, line.parity, line.byteSize, line.stopBits);
    if (!cmd.ScanTimeout.empty()) {
        const auto ms = timeoutOf(cmd.ScanTimeout);
        if (!ms) plan.error = "/T" + cmd.ScanTimeout + ": " + text("SCAN_BAD_TIMEOUT");
        // A bad /T leaves the plan with its error and a time-out of 0.
        plan.timeoutMs = ms.value_or(0);
    }
    return plan;
}

ScanRun::ScanRun(ProtocolApi& protocol, const ScanPlan& plan)
    : scan_(protocol, plan.addresses, plan.timeoutMs,
            [this](const protocol::Result& result) { onResult(result); }),
      started_(tickMs()), lastReport_(started_) {
    underWay = this;
    std::cerr << formatText("scan of %zu addresses, %u ms each at most", plan.addresses.size(),
                            plan.timeoutMs)
              << std::endl;
    // Queued, so the first request goes out from the event loop after the constructor has
    // returned.
    QMetaObject::invokeMethod(
        this, [this] { send(); }, Qt::QueuedConnection);
}

ScanRun::~ScanRun() {
    // The pointer is cleared only if it still names this run.
    if (underWay == this) underWay = nullptr;
}

const ScanRun* ScanRun::running() {
    return underWay;
}

std::size_t ScanRun::foundCount() const {
    std::lock_guard lock(mutex_);
    return scan_.found().size();
}

int ScanRun::address() const {
    std::lock_guard lock(mutex_);
    return scan_.current();
}

void ScanRun::send() {
    std::lock_guard lock(mutex_);
    // Once the scan has finished, timers that are still pending do nothing here.
    if (!finished_) moveOn(scan_.sendNext());
}

// The server's thread: the scan takes the result and sends the next address
// right there. The GUI thread hears of it only when it has something to show
// (a controller found, the progress line of a second, the end) or to wait
// for (a pause, a request the server refused).
void ScanRun::onResult(const protocol::Result& result) {
    {
        std::lock_guard lock(mutex_);
        if (finished_) return;
        const bool sent = scan_.take(result);
        // When there is nothing to report, the server thread goes on alone and the GUI thread is
        // not woken.
        const bool news = scan_.found().size() > printed_ || scan_.finished() ||
                          scan_.pause() > 0 || !sent ||
                          tickAfter(tickMs(), lastReport_ + ReportPeriodMs);
        if (!news) return;
        // Kept for show(): it tells moveOn() whether the next request went out or must be sent
        // again.
        sentBeforeShow_ = sent;
    }
    // Posted after the lock is released, since show() takes the same mutex.
    handOff_.post([this] { show(); });
}

void ScanRun::show() {
    std::lock_guard lock(mutex_);
    if (finished_) return;
    // printed_ counts the controllers already printed, so each one is printed once.
    for (; printed_ < scan_.found().size(); ++printed_)
        std::cout << terminalText(scanLine(scan_.found()[printed_])) << std::endl;
    moveOn(sentBeforeShow_);
}

void ScanRun::moveOn(bool sent) {
    if (scan_.finished()) {
        finish();
        return;
    }
    const std::uint32_t now = tickMs();
    if (tickAfter(now, lastReport_ + ReportPeriodMs)) report(now);
    // The scan's pause comes first; a refused request is retried after RetryMs. When a request
    // went out and there is no pause, nothing is scheduled, because the next result drives the
    // scan.
    if (scan_.pause() > 0)
        QTimer::singleShot(static_cast<int>(scan_.pause()), this, [this] { send(); });
    else if (!sent)
        QTimer::singleShot(RetryMs, this, [this] { send(); });
}

void ScanRun::report(std::uint32_t now) {
    lastReport_ = now;
    // Seconds left are rounded up: 1001 ms shows as 2 s, and 0 ms as 0 s.
    std::cerr << formatText("scan: address %d, %zu found, %u s left", scan_.current(),
                            scan_.found().size(), (scan_.timeLeftMs() + 999) / 1000)
              << std::endl;
}

// A port that stopped the scan is told with its cause, and the scan fails
// whatever it found before: the rest of the bus was not asked.
void ScanRun::finish() {
    finished_ = true;
    underWay = nullptr;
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
        const protocol::LineStatus& line = scan_.failedLine();
        // A failed port with no recorded cause is reported as a plain failure.
        const auto cause = static_cast<PortCause>(line.TryCause);
        std::cerr << terminalText(
                         text("SCAN_PORT_FAILED") + ": " +
                         portCauseText(line.Port,
                                       cause == PortCause::None ? PortCause::Failed : cause,
                                       line.Group))
                  << std::endl;
    }
    // The exit code is 1 when nothing was found or the port failed, and 0 otherwise.
    QCoreApplication::exit(scan_.found().empty() || scan_.portFailed() ? 1 : 0);
}

} // namespace kvr::app
