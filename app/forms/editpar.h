#pragma once

// The value edit dialog: collects a text and an OK or cancel answer.

#include <QDialog>

namespace kvr::app {

struct ProgramObjects;

class TEditParForm : public QDialog {
public:
    explicit TEditParForm(ProgramObjects& program);
};

} // namespace kvr::app
