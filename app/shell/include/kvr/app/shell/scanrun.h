#pragma once

// The scan of the bus that the command line asks for (/B): the controllers
// that answer on standard output, one line each, then how many and how long
// it took; progress on standard error about once a second. The program ends
// when the scan is over: exit code 0 when a controller answered, 1 when
// none did or when the port could not be used (its cause on standard error),
// or when a signal stopped it (see EndOnSignal).
//
// Threads: GUI thread, but for the result of each request, which comes on
// the server's thread: the scan takes it and sends the next address there,
// under the run's mutex, and hands to the GUI thread only what it shows or
// waits for.

#include "kvr/app/core/busscan.h"
#include "kvr/app/shell/guihandoff.h"

#include <QObject>
#include <cstdint>
#include <mutex>
#include <string>
#include <vector>

namespace kvr::app {

struct _CmdLineData;
struct TSPort;

// The addresses and the answer time-out of /B and /T; the text of what is
// wrong with them (naming the parameter) when they cannot be used.
struct ScanPlan {
    std::vector<int> addresses;
    std::uint32_t timeoutMs = 0;
    std::string error;
};
ScanPlan planScan(const _CmdLineData& cmd, const TSPort& line);

class ScanRun : public QObject {
  public:
    ScanRun(ProtocolApi& protocol, const ScanPlan& plan);
    ~ScanRun() override;

    // The scan under way, null when none is or when it has finished: a
    // signal that comes now stops a scan that did not finish.
    static const ScanRun* running();
    std::size_t foundCount() const;
    int address() const;

  private:
    // GUI thread, under mutex_ (send takes it).
    void send();
    void show();
    void moveOn(bool sent);
    void report(std::uint32_t now);
    void finish();
    // The server's thread.
    void onResult(const protocol::Result& result);

    // The scan steps on the server's thread (a result) and on the GUI thread
    // (the first address, a pause, what it shows): one at a time.
    mutable std::mutex mutex_;
    GuiHandOff handOff_;
    TBusScan scan_;
    std::uint32_t started_;
    std::uint32_t lastReport_;
    std::size_t printed_ = 0;
    bool finished_ = false;
    bool sentBeforeShow_ = true; // the next address went out with the result shown
};

} // namespace kvr::app
