#pragma once

// The program's message boxes and its active form.

#include "kvr/app/sinks.h"

#include <cstddef>

class QWidget;

namespace kvr::app {

// Qt message boxes with one OK button; without a display (the offscreen
// platform) the caption and text go to standard error and the box counts as
// answered.
class QtMessages final : public MessageSink {
  public:
    void show(const std::string& caption, const std::string& text, bool owned) override;

  private:
    StderrMessages headless_;
};

// Qt's own messages when the program runs without a display (warnings about
// the environment, the platform, fonts) are kept off standard error, which
// then holds only the program's lines, and go to the log instead. Those that
// come before the log service is open (Qt warns while the application object
// is made) are held, at most MaxHeldQtMessages, until qtMessagesLogOpened();
// each sendQtMessagesToLog() starts holding afresh.
// A fatal message still goes to standard error: the program ends with it.
//
// Threads: Qt calls the handler from any thread; the two functions are called
// by the main thread.
inline constexpr std::size_t MaxHeldQtMessages = 100;
void sendQtMessagesToLog();
void qtMessagesLogOpened();

// The form of this program that last had the focus (the application's
// active form), as the tick handlers ask for it.
QWidget* ActiveForm();
void SetActiveForm(QWidget* form);

} // namespace kvr::app
