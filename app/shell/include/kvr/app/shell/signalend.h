#pragma once

// SIGTERM and SIGINT end the program in order, as closing it does, instead
// of killing it: a recording started from a terminal or by a service manager
// ends with its rows written and the port closed.
//
// The handler does nothing but write the signal's number into a pipe, which
// is safe in a handler on whichever thread the signal lands; the GUI thread
// reads it through a socket notifier and calls the function there. The first
// signal puts both back to their default, so a second one ends the process at
// once should the orderly end ever hang. Destroyed, it leaves the handler
// in place without the pipe: the exit code is decided by then, and a signal
// in the last of the end must not make it death by the signal (a second one
// still ends the process). SIGXFSZ is ignored for good, so a file-size limit
// fails a write instead of killing the program.
//
// Threads: made and destroyed on the GUI thread, after the application
// object; one at a time.

#include <QObject>
#include <QSocketNotifier>
#include <functional>
#include <memory>

namespace kvr::app {

class SignalEnd : public QObject {
  public:
    explicit SignalEnd(std::function<void(int signal)> onSignal);
    ~SignalEnd() override;
    SignalEnd(const SignalEnd&) = delete;
    SignalEnd& operator=(const SignalEnd&) = delete;

  private:
    std::function<void(int)> onSignal_;
    std::unique_ptr<QSocketNotifier> notifier_;
};

class TBatchDriver;
class ScanRun;

// What the program does on such a signal: a log line, a running batch counts
// as failed (its end told as a batch's end is; a batch write's end says which
// rows reached the controller), a scan under way did not finish (its end
// line says where it stopped), both with exit code 1, and the message loop
// ends; the exit routine follows as after any other end. batch and scan may
// be null.
void EndOnSignal(int signal, const TBatchDriver* batch = nullptr, const ScanRun* scan = nullptr);

} // namespace kvr::app
