#pragma once

// The value edit dialog: collects a text and an OK or cancel answer. The user
// panel places it, fills it and shows it modally before every edit; the
// dialog checks and converts nothing.
//
// Threads: GUI thread only.

#include "kvr/app/forms/dialogs.h"

#include <QDialog>

class QLabel;
class QLineEdit;
class QPushButton;

namespace kvr::app {

struct ProgramObjects;

class TEditParForm : public QDialog {
  public:
    explicit TEditParForm(ProgramObjects& program);

    // The caption of the edit field (the row's name) and its text.
    void setValueLabel(const QString& text);
    QString valueLabel() const;
    void setValueText(const QString& text);
    QString valueText() const;

  protected:
    void showEvent(QShowEvent* event) override;
    void hideEvent(QHideEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;
    bool eventFilter(QObject* watched, QEvent* event) override;

  private:
    QPushButton* makeButton(int tag, const QString& caption, int x);
    void BClick(int tag);
    bool FormKeyDown(int key);

    ProgramObjects& program_;
    ActiveFormReturn activeForm_;
    QLabel* LEValueLabel;
    QLineEdit* LEValue;
    QPushButton* BApply;
    QPushButton* BExit;
};

} // namespace kvr::app
