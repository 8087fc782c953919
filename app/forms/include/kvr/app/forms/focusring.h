#pragma once

// The focus frame of the user panel in every other window of the program:
// the widget that has the keyboard focus gets a frame of the panel's focus
// colour, two pixels wide, round it (the dialogs, the traffic monitor, the
// trend window, message boxes and file dialogs). The frame is a child of the
// window laid over the others, which lets the mouse through; it follows the
// focus and the widget's place and shows only in the window that has the
// focus. The user panel draws its own frames and gets none.
//
// Threads: GUI thread only.

#include <QWidget>

namespace kvr::app {

class FocusRing : public QWidget {
  public:
    explicit FocusRing(QWidget* window);

    // Goes round the widget, or hides when there is none in this window.
    void follow(QWidget* widget);
    QWidget* target() const { return target_; }
    // The window's ring, when it has one.
    static FocusRing* of(const QWidget* window);

  protected:
    void paintEvent(QPaintEvent* event) override;
    bool eventFilter(QObject* watched, QEvent* event) override;

  private:
    void place();

    QWidget* target_ = nullptr;
};

// Gives every window but the user panel a focus ring from now on, for the
// life of the application.
void installFocusRings();

} // namespace kvr::app
