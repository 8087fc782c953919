#pragma once

// The port setup dialog: changes the serial settings while the program runs.

#include <QDialog>

namespace kvr::app {

struct ProgramObjects;

class TSetupForm : public QDialog {
public:
    explicit TSetupForm(ProgramObjects& program);
};

} // namespace kvr::app
