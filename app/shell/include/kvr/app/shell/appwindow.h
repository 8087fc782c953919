#pragma once

// The hidden application window and the application message hook.
//
// Threads: post() is called from any thread (the timing thread, the protocol
// server's worker). It touches no Qt object: the message goes into the
// window's own queue under its mutex, and an event counter wakes the GUI
// thread, which takes the messages out and hands them to the hook. So the
// other threads never call into Qt, whose inner locks the thread sanitizer
// cannot see. Everything else here runs on the GUI thread.

#include "kvr/app/core/schedule.h"
#include "kvr/window.h"

#include <QObject>
#include <QSocketNotifier>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>

namespace kvr::app {

struct PostedMessage {
    std::uint32_t msg;
    std::uintptr_t wParam;
    std::intptr_t lParam;
};

// Receives the posted messages on the GUI thread, one at a time.
class MessageHandler {
  public:
    virtual void handleMessage(const PostedMessage& message) = 0;

  protected:
    ~MessageHandler() = default;
};

// The application's own window: the receiver of posted messages, whose handle
// goes to the log service and the protocol server.
class ApplicationWindow : public QObject, public MessageTarget {
  public:
    ApplicationWindow();
    ~ApplicationWindow() override;

    bool post(std::uint32_t msg, std::uintptr_t wParam, std::intptr_t lParam) override;
    WindowHandle handle() { return handleOf(this); }

    // GUI thread: who gets the messages (none: they are dropped).
    void setHandler(MessageHandler* handler) { handler_ = handler; }
    // Any thread: what a completion message does (nothing when empty), on
    // the thread that posts it: the server's worker, which counts as asleep
    // then, so the function may send the next request. Once this returns,
    // the previous function is no longer running or called.
    void onRequestDone(std::function<void()> wake);
    // GUI thread: takes out every queued message of that number.
    void removePosted(std::uint32_t msg);
    // GUI thread: hands every queued message to the handler, in order.
    void dispatchPosted();

  private:
    bool takeNext(PostedMessage& message);

    std::mutex mutex_;
    std::deque<PostedMessage> queue_;
    int wakeFd_ = -1;
    std::unique_ptr<QSocketNotifier> notifier_;
    MessageHandler* handler_ = nullptr;
    std::mutex doneMutex_;
    std::function<void()> requestDone_; // under doneMutex_
};

// The application message hook: runs the tick handlers on the scheduler tick
// and drops the ticks that piled up meanwhile, swallows the protocol server's
// completion message, ends the program on Alt+F4 from any window, and notes
// which form of the program was activated last.
class MessageHook : public QObject, public MessageHandler {
  public:
    MessageHook(ApplicationWindow& window, const TFuncList& tickHandlers,
                std::function<void()> terminate);

    // Installs the hook: posted messages and every event of the application.
    void install();
    void handleMessage(const PostedMessage& message) override;
    bool eventFilter(QObject* watched, QEvent* event) override;

  private:
    void runTickHandlers();
    void noteActivation(QObject* watched);

    ApplicationWindow& window_;
    const TFuncList& tickHandlers_;
    std::function<void()> terminate_;
};

} // namespace kvr::app
