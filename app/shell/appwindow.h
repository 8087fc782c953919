#pragma once

// The hidden application window and the application message hook.
//
// Threads: post() is called from any thread (the timing thread, the protocol
// server's worker); it turns the message into a Qt event queued for the GUI
// thread. The hook runs on the GUI thread only.

#include <QEvent>
#include <QObject>
#include <functional>

#include "kvr/window.h"
#include "schedule.h"

namespace kvr::app {

// A posted message as it travels through Qt's event queue.
class PostedMessage : public QEvent {
public:
    PostedMessage(std::uint32_t msg, std::uintptr_t wParam, std::intptr_t lParam);
    std::uint32_t msg() const { return msg_; }
    std::uintptr_t wParam() const { return wParam_; }
    std::intptr_t lParam() const { return lParam_; }

    static QEvent::Type typeOf(std::uint32_t msg);

private:
    std::uint32_t msg_;
    std::uintptr_t wParam_;
    std::intptr_t lParam_;
};

// The application's own window: the receiver of posted messages, whose handle
// goes to the log service and the protocol server.
class ApplicationWindow : public QObject, public MessageTarget {
public:
    bool post(std::uint32_t msg, std::uintptr_t wParam, std::intptr_t lParam) override;
    WindowHandle handle() { return handleOf(this); }
};

// Sees every event of the GUI thread before it is delivered: runs the tick
// handlers on the scheduler tick and drops the ticks that piled up meanwhile,
// swallows the protocol server's completion message, and ends the program on
// Alt+F4 from any window.
class MessageHook : public QObject {
public:
    MessageHook(ApplicationWindow& window, const TFuncList& tickHandlers,
                std::function<void()> terminate);
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void runTickHandlers();
    void noteActivation(QObject* watched);

    ApplicationWindow& window_;
    const TFuncList& tickHandlers_;
    std::function<void()> terminate_;
};

} // namespace kvr::app
