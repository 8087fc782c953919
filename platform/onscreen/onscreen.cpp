/*
 * Computes where a frame must go to lie within a screen's available area, and applies it through a
 * Keeper attached to the window. The Keeper clamps on each Show event, then polls every LookMs for
 * SettleMs, clamping again only when the frame differs from the one it last recorded.
 */
#include "kvr/onscreen.h"

#include <QElapsedTimer>
#include <QEvent>
#include <QGuiApplication>
#include <QScreen>
#include <QTimer>
#include <QWidget>
#include <QWindow>
#include <algorithm>

namespace kvr::onscreen {

QRect clampedFrame(const QRect& frame, const QRect& area) {
    QRect placed = frame;
    // Right and bottom are pulled in first and left and top last, so the top left wins: width 2000
    // at x 100 in an area 0 to 1919 moves to x -80, then to 0.
    if (placed.right() > area.right()) placed.moveRight(area.right());
    if (placed.bottom() > area.bottom()) placed.moveBottom(area.bottom());
    if (placed.left() < area.left()) placed.moveLeft(area.left());
    if (placed.top() < area.top()) placed.moveTop(area.top());
    return placed;
}

QSize clientRoom(const QRect& area, const QMargins& frame) {
    // Margins larger than the area give 0, not a negative size.
    return {std::max(0, area.width() - frame.left() - frame.right()),
            std::max(0, area.height() - frame.top() - frame.bottom())};
}

QRect frameOf(const QWidget& window) {
    const QWindow* handle = window.windowHandle();
    // The native window's geometry is the client area; its frame margins add the title bar and
    // borders.
    const QRect client = handle ? handle->geometry() : window.geometry();
    return handle ? client.marginsAdded(handle->frameMargins()) : client;
}

namespace {

// How long after showing a window manager may still frame and place the
// window, and how often the keeper looks meanwhile.
constexpr int SettleMs = 1500;
constexpr int LookMs = 40;

class Keeper : public QObject {
  public:
    Keeper(QWidget& window, std::function<void(QSize)> fit)
        : QObject(&window), window_(window), fit_(std::move(fit)) {
        timer_.setInterval(LookMs);
        connect(&timer_, &QTimer::timeout, this, [this] { look(); });
        window_.installEventFilter(this);
    }

  protected:
    bool eventFilter(QObject* watched, QEvent* event) override {
        if (watched == &window_ && event->type() == QEvent::Show) {
            shown_.start();
            lastFrame_ = QRect();
            keep();
            timer_.start();
        }
        // The event is passed on, not consumed.
        return QObject::eventFilter(watched, event);
    }

  private:
    void look() {
        if (!window_.isVisible() || shown_.elapsed() > SettleMs) {
            timer_.stop();
            return;
        }
        if (frameOf(window_) != lastFrame_) keep();
    }

    void keep() {
        QWindow* handle = window_.windowHandle();
        QRect frame = frameOf(window_);
        // When the frame's centre lies off every screen, the window's own screen is used.
        QScreen* screen = QGuiApplication::screenAt(frame.center());
        if (!screen) screen = handle && handle->screen() ? handle->screen() : window_.screen();
        if (!screen) return;
        const QRect area = screen->availableGeometry();
        if (fit_) {
            const QMargins margins = handle ? handle->frameMargins() : QMargins();
            fit_(clientRoom(area, margins));
            // fit may have resized the window, so the frame is rebuilt from the new size at the
            // old top left.
            frame = QRect(frame.topLeft(), window_.size().grownBy(margins));
        }
        const QRect placed = clampedFrame(frame, area);
        if (placed.topLeft() != frame.topLeft()) {
            if (handle)
                handle->setFramePosition(placed.topLeft());
            else
                window_.move(placed.topLeft());
        }
        lastFrame_ = frameOf(window_);
    }

    QWidget& window_;
    std::function<void(QSize)> fit_;
    QTimer timer_;
    QElapsedTimer shown_;
    QRect lastFrame_;
};

} // namespace

void keepOnScreen(QWidget& window, std::function<void(QSize)> fit) {
    new Keeper(window, std::move(fit));
}

} // namespace kvr::onscreen
