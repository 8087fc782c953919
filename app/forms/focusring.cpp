/*
 * Draws a ring of FocusColour, FocusFrameWidth pixels wide, round the focus widget of any window
 * that is not a TUIForm. installFocusRings hooks the application's focusChanged signal once per
 * QApplication; on each change the window losing the focus drops its ring's target, and the window
 * gaining it reuses or creates its single FocusRing child, found by object name, and points it at
 * the new widget. The ring filters its target's move, resize, show, hide and destroy events to
 * follow it, and a mask keeps only the border so the widget shows through.
 */
#include "kvr/app/forms/focusring.h"

#include "kvr/app/forms/grid.h"
#include "kvr/app/forms/ui.h"

#include <QApplication>
#include <QEvent>
#include <QPainter>
#include <QPointer>
#include <QRegion>

namespace kvr::app {

namespace {

constexpr const char* RingName = "kvrFocusRing";

bool drawsItsOwnFrames(const QWidget* window) {
    return dynamic_cast<const TUIForm*>(window) != nullptr;
}

} // namespace

FocusRing::FocusRing(QWidget* window) : QWidget(window) {
    setObjectName(RingName);
    setAttribute(Qt::WA_TransparentForMouseEvents);
    setFocusPolicy(Qt::NoFocus);
    hide();
}

FocusRing* FocusRing::of(const QWidget* window) {
    return window ? window->findChild<FocusRing*>(RingName, Qt::FindDirectChildrenOnly) : nullptr;
}

void FocusRing::follow(QWidget* widget) {
    // The ring itself, a widget of another window and the window itself get no ring; the target
    // becomes null and place hides the ring.
    if (widget == this || (widget && widget->window() != parentWidget())) widget = nullptr;
    if (widget == parentWidget()) widget = nullptr;
    if (target_ != widget) {
        if (target_) target_->removeEventFilter(this);
        target_ = widget;
        if (target_) target_->installEventFilter(this);
    }
    place();
}

// Round the widget, on the window; a widget that is hidden has no ring.
void FocusRing::place() {
    if (!target_ || !target_->isVisible()) {
        hide();
        return;
    }
    const int w = FocusFrameWidth;
    const QPoint at = target_->mapTo(parentWidget(), QPoint(0, 0));
    // With w = 2 and a target at (10, 20) of 100 by 24, the ring covers (8, 18) at 104 by 28, and
    // the mask cuts out the inner 100 by 24.
    const QRect outer = QRect(at, target_->size()).adjusted(-w, -w, w, w);
    setGeometry(outer);
    setMask(QRegion(rect()) - QRegion(rect().adjusted(w, w, -w, -w)));
    // Keeps the ring above sibling widgets that would otherwise cover it.
    raise();
    show();
    update();
}

bool FocusRing::eventFilter(QObject* watched, QEvent* event) {
    if (watched == target_) {
        switch (event->type()) {
        case QEvent::Move:
        case QEvent::Resize:
        case QEvent::Show:
        case QEvent::Hide: place(); break;
        case QEvent::Destroy:
            target_ = nullptr;
            hide();
            break;
        default: break;
        }
    }
    return QWidget::eventFilter(watched, event);
}

void FocusRing::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.fillRect(rect(), FocusColour);
}

void installFocusRings() {
    // QPointer goes null when its QApplication is destroyed, so a later QApplication gets the
    // connection again and one that already has it does not get it twice.
    static QPointer<QApplication> installedOn;
    if (installedOn == qApp) return;
    installedOn = qApp;
    QObject::connect(qApp, &QApplication::focusChanged, qApp, [](QWidget* old, QWidget* now) {
        QWidget* oldWindow = old ? old->window() : nullptr;
        QWidget* window = now ? now->window() : nullptr;
        if (oldWindow && oldWindow != window)
            if (FocusRing* ring = FocusRing::of(oldWindow)) ring->follow(nullptr);
        if (!window || drawsItsOwnFrames(window)) return;
        FocusRing* ring = FocusRing::of(window);
        if (!ring) ring = new FocusRing(window);
        ring->follow(now);
    });
}

} // namespace kvr::app
