#pragma once

// The program's message boxes and its active form.

#include "kvr/app/sinks.h"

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

// The form of this program that last had the focus (the application's
// active form), as the tick handlers ask for it.
QWidget* ActiveForm();
void SetActiveForm(QWidget* form);

} // namespace kvr::app
