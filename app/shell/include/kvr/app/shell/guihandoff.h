#pragma once

// Calls handed from another thread (the protocol server's, with a request's
// result) to the GUI thread, in the order they were posted.
//
// Threads: post() from any thread; the calls run on the thread that created
// the object, in its event loop. The queue is guarded by a mutex of its own
// and an event counter wakes the GUI thread, so the thread that posts never
// calls into Qt and the hand-over stays visible to the thread sanitizer. The
// object must outlive every thread that may still post to it.

#include <QObject>
#include <QSocketNotifier>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>

namespace kvr::app {

class GuiHandOff : public QObject {
  public:
    GuiHandOff();
    ~GuiHandOff() override;
    GuiHandOff(const GuiHandOff&) = delete;
    GuiHandOff& operator=(const GuiHandOff&) = delete;

    // Any thread: call runs on the GUI thread soon.
    void post(std::function<void()> call);

  private:
    void runPosted();

    std::mutex mutex_;
    std::deque<std::function<void()>> calls_; // under mutex_
    int wakeFd_ = -1;
    std::unique_ptr<QSocketNotifier> notifier_;
};

} // namespace kvr::app
