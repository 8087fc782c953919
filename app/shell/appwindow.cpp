/*
 * Passes messages from any thread to the GUI thread. post() adds a message to a locked queue and
 * writes an eventfd. A QSocketNotifier on the GUI thread reads the eventfd, and dispatchPosted()
 * hands each message to the handler. MsgRequestDone is not queued: the registered callback runs at
 * once on the posting thread. MsgSlowTick is dropped. MessageHook is the handler. It runs the tick
 * handlers on MsgSchedulerTick, ends the program on Alt+F4 and records which form was activated.
 */
#include "kvr/app/shell/appwindow.h"

#include "kvr/app/shell/qtsinks.h"

#include <QCoreApplication>
#include <QKeyEvent>
#include <QWidget>
#include <cstdint>
#include <sys/eventfd.h>
#include <unistd.h>

namespace kvr::app {

ApplicationWindow::ApplicationWindow() : wakeFd_(::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK)) {
    // Without an eventfd no notifier is made, and post() returns false for the messages it would
    // queue.
    if (wakeFd_ < 0) return;
    notifier_ = std::make_unique<QSocketNotifier>(wakeFd_, QSocketNotifier::Read);
    QObject::connect(notifier_.get(), &QSocketNotifier::activated, this, [this] {
        std::uint64_t count = 0;
        // One read resets the counter, so several posts lead to one activation, which drains all
        // of them.
        [[maybe_unused]] ssize_t n = ::read(wakeFd_, &count, sizeof count);
        dispatchPosted();
    });
}

ApplicationWindow::~ApplicationWindow() {
    // The notifier goes before the descriptor it watches is closed.
    notifier_.reset();
    if (wakeFd_ >= 0) ::close(wakeFd_);
}

void ApplicationWindow::onRequestDone(std::function<void()> wake) {
    std::lock_guard lock(doneMutex_);
    requestDone_ = std::move(wake);
}

bool ApplicationWindow::post(std::uint32_t msg, std::uintptr_t wParam, std::intptr_t lParam) {
    if (msg == MsgRequestDone) {
        std::lock_guard lock(doneMutex_);
        // The callback runs under doneMutex_, so onRequestDone cannot replace it during the call.
        if (requestDone_) requestDone_();
        return true;
    }
    if (msg == MsgSlowTick) return true;
    if (wakeFd_ < 0) return false;
    {
        std::lock_guard lock(mutex_);
        queue_.push_back({msg, wParam, lParam});
    }
    const std::uint64_t one = 1;
    // False when the write fails, even though the message is already queued.
    return ::write(wakeFd_, &one, sizeof one) == sizeof one;
}

void ApplicationWindow::removePosted(std::uint32_t msg) {
    std::lock_guard lock(mutex_);
    std::erase_if(queue_, [msg](const PostedMessage& m) { return m.msg == msg; });
}

bool ApplicationWindow::takeNext(PostedMessage& message) {
    // Messages are taken one at a time under the lock, so the handler runs unlocked and may post.
    std::lock_guard lock(mutex_);
    if (queue_.empty()) return false;
    message = queue_.front();
    queue_.pop_front();
    return true;
}

void ApplicationWindow::dispatchPosted() {
    PostedMessage message{};
    // Without a handler, taken messages are discarded.
    while (takeNext(message))
        if (handler_) handler_->handleMessage(message);
}

MessageHook::MessageHook(ApplicationWindow& window, const TFuncList& tickHandlers,
                         std::function<void()> terminate)
    : window_(window), tickHandlers_(tickHandlers), terminate_(std::move(terminate)) {}

void MessageHook::install() {
    window_.setHandler(this);
    QCoreApplication::instance()->installEventFilter(this);
}

void MessageHook::handleMessage(const PostedMessage& message) {
    // The completion message is taken where it is posted (onRequestDone) and
    // the slow tick needs nothing.
    if (message.msg != MsgSchedulerTick) return;
    runTickHandlers();
    // Ticks that are still queued, including any posted while the handlers ran, are removed, so a
    // burst of ticks runs the handlers once.
    window_.removePosted(MsgSchedulerTick);
}

bool MessageHook::eventFilter(QObject* watched, QEvent* event) {
    if (event->type() == QEvent::KeyPress) {
        auto* key = static_cast<QKeyEvent*>(event);
        // Alt+F4 is consumed and calls terminate_.
        if (key->key() == Qt::Key_F4 && (key->modifiers() & Qt::AltModifier)) {
            terminate_();
            return true;
        }
    } else if (event->type() == QEvent::WindowActivate) {
        noteActivation(watched);
    }
    return false;
}

// The forms of the program carry the property "kvrForm"; the one that was
// activated last is the application's active form.
void MessageHook::noteActivation(QObject* watched) {
    auto* widget = qobject_cast<QWidget*>(watched);
    if (widget && widget->isWindow() && widget->property("kvrForm").toBool()) SetActiveForm(widget);
}

void MessageHook::runTickHandlers() {
    for (const auto& handler : tickHandlers_)
        handler->Call();
}

} // namespace kvr::app
