#include "kvr/onscreen.h"
#include "kvr/serial/porttable.h"
#include "linedrvmonitor.h"
#include "unitcom.h"

#include <QApplication>
#include <QGuiApplication>
#include <QPointer>
#include <QScreen>
#include <QThread>
#include <QTimer>
#include <QWindow>
#include <algorithm>
#include <memory>
#include <optional>

namespace kvr::serial::monitor {

namespace {

// The one monitor of the process; cleared by Qt when the closed form is freed.
QPointer<TComForm> monitorForm;
// Where the last monitor was closed, for the next one.
std::optional<QPoint> closedPlace;

bool onGuiThread() {
    auto* app = qobject_cast<QApplication*>(QCoreApplication::instance());
    return app && QThread::currentThread() == app->thread();
}

void bringToFront(TComForm& form) {
    if (form.isMinimized()) form.showNormal();
    form.raise();
    form.activateWindow();
}

// The screen of the place where the last monitor was closed, else of the
// window; the primary screen where there is none.
QScreen* screenFor(QSize frame, const std::optional<QRect>& window) {
    QScreen* screen = nullptr;
    if (closedPlace)
        screen = QGuiApplication::screenAt(QRect(*closedPlace, frame).center());
    else if (window)
        screen = QGuiApplication::screenAt(window->center());
    return screen ? screen : QGuiApplication::primaryScreen();
}

int within(int start, int length, int first, int last) {
    return std::max(first, std::min(start, last - length + 1));
}

// Right of the window or left of it (moved up or down as far as the screen
// needs), or below it (moved sideways); nullopt where none has room.
std::optional<QPoint> besideWindow(QSize frame, const QRect& screen, const QRect& window) {
    const int level = within(window.top(), frame.height(), screen.top(), screen.bottom());
    if (window.right() + frame.width() <= screen.right()) return QPoint(window.right() + 1, level);
    if (window.left() - frame.width() >= screen.left())
        return QPoint(window.left() - frame.width(), level);
    if (window.bottom() + frame.height() <= screen.bottom())
        return QPoint(within(window.left(), frame.width(), screen.left(), screen.right()),
                      window.bottom() + 1);
    return std::nullopt;
}

// Against the bottom edge of the screen, on the side of the window with more
// room.
QPoint belowOnTheRoomierSide(QSize frame, const QRect& screen, const QRect& window) {
    const bool right = screen.right() - window.right() >= window.left() - screen.left();
    return {right ? screen.right() - frame.width() + 1 : screen.left(),
            screen.bottom() - frame.height() + 1};
}

void place(TComForm& form, const std::optional<QRect>& beside) {
    const QSize frame = onscreen::frameOf(form).size();
    if (QScreen* screen = screenFor(frame, beside))
        form.move(monitorPlace(frame, screen->availableGeometry(), beside, closedPlace));
}

// A monitor still open when the application ends stops its thread before the
// application object goes. It is placed before it shows, and again once its
// window manager has framed it (the frame is known only after mapping); it is
// kept on the screen while the window manager places it.
TComForm* openMonitor(const std::optional<QRect>& beside) {
    auto* form = new TComForm;
    QObject::connect(qApp, &QCoreApplication::aboutToQuit, form, [form] { form->deleteLater(); });
    place(*form, beside);
    onscreen::keepOnScreen(*form);
    form->startDisplay();
    form->show();
    place(*form, beside);
    auto framed = std::make_shared<QMargins>();
    auto* look = new QTimer(form);
    look->setInterval(40);
    QObject::connect(look, &QTimer::timeout, form,
                     [form, beside, look, framed, tries = 0]() mutable {
                         const QWindow* handle = form->windowHandle();
                         const QMargins margins = handle ? handle->frameMargins() : QMargins();
                         if (margins != *framed) {
                             *framed = margins;
                             place(*form, beside);
                         }
                         if (++tries >= 25) look->deleteLater();
                     });
    look->start();
    return form;
}

} // namespace

QPoint monitorPlace(QSize frame, const QRect& screen, const std::optional<QRect>& window,
                    const std::optional<QPoint>& lastClosed) {
    QPoint at(screen.left() + (screen.width() - frame.width()) / 2,
              screen.top() + (screen.height() - frame.height()) / 2);
    if (lastClosed)
        at = *lastClosed;
    else if (window)
        at = besideWindow(frame, screen, *window)
                 .value_or(belowOnTheRoomierSide(frame, screen, *window));
    return {within(at.x(), frame.width(), screen.left(), screen.right()),
            within(at.y(), frame.height(), screen.top(), screen.bottom())};
}

void rememberClosedPlace(QPoint topLeft) {
    closedPlace = topLeft;
}

TComForm* currentMonitor() {
    return monitorForm;
}

bool onGuiThreadNow() {
    return onGuiThread();
}

TComForm* showMonitor(std::int16_t port, std::optional<QRect> beside) {
    if (!onGuiThread()) return nullptr;
    if (monitorForm)
        bringToFront(*monitorForm);
    else
        monitorForm = openMonitor(beside);
    if (port >= 0) monitorForm->selectPort(port);
    return monitorForm;
}

} // namespace kvr::serial::monitor

std::uint8_t _ComShowMonitor() {
    return kvr::serial::monitor::showMonitor() ? 1 : 0;
}

std::uint8_t _ComShowMonitorPort(std::int16_t port) {
    if (!kvr::serial::findSlot(port)) return 0;
    return kvr::serial::monitor::showMonitor(port) ? 1 : 0;
}

std::uint8_t _ComShowMonitorBeside(std::int16_t port, std::int32_t left, std::int32_t top,
                                   std::int32_t width, std::int32_t height) {
    if (!kvr::serial::findSlot(port)) return 0;
    return kvr::serial::monitor::showMonitor(port, QRect(left, top, width, height)) ? 1 : 0;
}

std::uint8_t _ComSetMonitorText(const char* name, const char* text) {
    using namespace kvr::serial::monitor;
    return onGuiThreadNow() && setMonitorText(name, text) ? 1 : 0;
}
