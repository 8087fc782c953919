#include "kvr/app/shell/signalend.h"

#include "jotbox.h"
#include "kvr/app/core/batch.h"
#include "kvr/app/core/cmdline.h"
#include "kvr/app/encoding.h"
#include "kvr/app/fields.h"
#include "kvr/app/shell/program.h"
#include "kvr/app/shell/scanrun.h"
#include "kvr/app/texts.h"

#include <QCoreApplication>
#include <atomic>
#include <cerrno>
#include <csignal>
#include <fcntl.h>
#include <iostream>
#include <unistd.h>

namespace kvr::app {

namespace {

int readFd = -1;
// Lock-free, so the handler may read it: -1 once the end is under way.
std::atomic<int> writeFd{-1};
constexpr int EndSignals[] = {SIGTERM, SIGINT};

void setHandler(void (*handler)(int)) {
    struct sigaction action {};
    action.sa_handler = handler;
    sigemptyset(&action.sa_mask);
    action.sa_flags = handler == SIG_DFL ? 0 : SA_RESTART;
    for (int signal : EndSignals)
        ::sigaction(signal, &action, nullptr);
}

// Only calls that are safe in a handler: write() and sigaction().
extern "C" void onEndSignal(int signal) {
    const int saved = errno;
    const unsigned char number = static_cast<unsigned char>(signal);
    const int fd = writeFd.load();
    if (fd >= 0) {
        [[maybe_unused]] ssize_t n = ::write(fd, &number, 1);
    }
    setHandler(SIG_DFL);
    errno = saved;
}

std::string signalName(int signal) {
    switch (signal) {
    case SIGTERM: return "SIGTERM";
    case SIGINT: return "SIGINT";
    default: return std::to_string(signal);
    }
}

} // namespace

SignalEnd::SignalEnd(std::function<void(int)> onSignal) : onSignal_(std::move(onSignal)) {
    // A file-size limit then fails the write with EFBIG, which the recording
    // and the log survive, instead of killing the program.
    ::signal(SIGXFSZ, SIG_IGN);
    int fds[2];
    if (::pipe2(fds, O_CLOEXEC | O_NONBLOCK) != 0) return;
    readFd = fds[0];
    writeFd = fds[1];
    notifier_ = std::make_unique<QSocketNotifier>(readFd, QSocketNotifier::Read);
    QObject::connect(notifier_.get(), &QSocketNotifier::activated, this, [this] {
        unsigned char number = 0;
        while (::read(readFd, &number, 1) == 1)
            if (onSignal_) onSignal_(number);
    });
    setHandler(onEndSignal);
}

SignalEnd::~SignalEnd() {
    if (readFd < 0) return;
    const int fd = writeFd.exchange(-1);
    notifier_.reset();
    ::close(readFd);
    ::close(fd);
    readFd = -1;
}

// exit() rather than a queued request: no further tick may finish the batch
// in between and tell another result than the one written here.
void EndOnSignal(int signal, const TBatchDriver* batch, const ScanRun* scan) {
    _JOTBOXSendString(("END ON SIGNAL " + signalName(signal)).c_str());
    _CmdLineData& cmd = CmdLineData();
    const bool batchRunning = cmd.BatchFlags.has(bfBatchMode);
    if (scan) {
        const std::string line = formatText("scan ended: %s (address %d, %zu found), exit code %d",
                                            text("SCAN_INTERRUPTED").c_str(), scan->address(),
                                            scan->foundCount(), ExitBatchFailed);
        _JOTBOXSendString(line.c_str());
        std::cerr << terminalText(line) << std::endl;
    } else if (batchRunning) {
        cmd.BatchError = BatchErrorInterrupted;
        cmd.setBatchMessage(text("BATCH_INTERRUPTED"));
        cmd.BatchFlags.set(bfFailed);
        const std::string rows = batch && batch->writing() ? batch->writeReport() : "";
        const std::string line = "batch ended: " + cmd.BatchText + " (BatchError " +
                                 std::to_string(cmd.BatchError) + ")" + rows + ", exit code " +
                                 std::to_string(ExitBatchFailed);
        _JOTBOXSendString(line.c_str());
        std::cerr << terminalText(line) << std::endl;
    }
    QCoreApplication::exit(scan || batchRunning ? ExitBatchFailed : ExitOk);
}

} // namespace kvr::app
