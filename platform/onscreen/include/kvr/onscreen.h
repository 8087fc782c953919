#pragma once
// Top-level windows wholly on the screen, the window manager's frame (title
// bar and borders) included. A window manager adds the frame after the
// window is mapped, so a place computed before show() from the window's own
// size can put the title bar above the screen or the bottom edge below it;
// the frame is known only some milliseconds later.

#include <QMargins>
#include <QRect>
#include <QSize>
#include <functional>

class QWidget;

namespace kvr::onscreen {

// The frame moved as little as it takes to lie within area. A frame larger
// than the area lies against the area's top and left edges (the title bar
// stays reachable).
QRect clampedFrame(const QRect& frame, const QRect& area);

// The room a window has for its client area on a screen's available area,
// given its frame margins.
QSize clientRoom(const QRect& area, const QMargins& frame);

// Keeps the top-level window on the available area of its screen each time
// it shows: at once, and again whenever its frame margins or place change
// within the settling time after showing (while the window manager frames
// and places it). Later moves (the operator dragging it) are left alone.
// fit, when given, is told the room for the client area before each
// clamping, so that a window larger than the screen can shrink (and scroll
// its contents). The keeper is a child of the window and goes with it.
void keepOnScreen(QWidget& window, std::function<void(QSize room)> fit = {});

// The window's frame on the screen: its geometry with the frame margins
// that its window manager reports (none without one).
QRect frameOf(const QWidget& window);

} // namespace kvr::onscreen
