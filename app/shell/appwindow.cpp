#include "appwindow.h"

#include <QCoreApplication>
#include <QKeyEvent>
#include <QWidget>

#include "qtsinks.h"

namespace kvr::app {

PostedMessage::PostedMessage(std::uint32_t msg, std::uintptr_t wParam, std::intptr_t lParam)
    : QEvent(typeOf(msg)), msg_(msg), wParam_(wParam), lParam_(lParam) {}

QEvent::Type PostedMessage::typeOf(std::uint32_t msg) {
    return static_cast<QEvent::Type>(QEvent::User + static_cast<int>(msg));
}

bool ApplicationWindow::post(std::uint32_t msg, std::uintptr_t wParam, std::intptr_t lParam) {
    QCoreApplication::postEvent(this, new PostedMessage(msg, wParam, lParam));
    return true;
}

MessageHook::MessageHook(ApplicationWindow& window, const TFuncList& tickHandlers,
                         std::function<void()> terminate)
    : window_(window), tickHandlers_(tickHandlers), terminate_(std::move(terminate)) {}

bool MessageHook::eventFilter(QObject* watched, QEvent* event) {
    if (event->type() == QEvent::KeyPress) {
        auto* key = static_cast<QKeyEvent*>(event);
        if (key->key() == Qt::Key_F4 && (key->modifiers() & Qt::AltModifier)) {
            terminate_();
            return true;
        }
        return false;
    }
    if (event->type() == QEvent::WindowActivate) {
        noteActivation(watched);
        return false;
    }
    if (watched != &window_) return false;
    if (event->type() == PostedMessage::typeOf(MsgSchedulerTick)) {
        runTickHandlers();
        QCoreApplication::removePostedEvents(&window_, PostedMessage::typeOf(MsgSchedulerTick));
        return true;
    }
    return event->type() == PostedMessage::typeOf(MsgRequestDone);
}

// The forms of the program carry the property "kvrForm"; the one that was
// activated last is the application's active form.
void MessageHook::noteActivation(QObject* watched) {
    auto* widget = qobject_cast<QWidget*>(watched);
    if (widget && widget->isWindow() && widget->property("kvrForm").toBool()) SetActiveForm(widget);
}

void MessageHook::runTickHandlers() {
    for (const auto& handler : tickHandlers_) handler->Call();
}

} // namespace kvr::app
