#pragma once

// The value edit dialog: collects a value and an OK or cancel answer. The
// user panel places it, fills it and shows it modally before every edit. OK
// takes the text only when it is a number the row can hold (the rule of
// parameter files); otherwise the reason stands under the field and the
// dialog stays open, so that nothing is sent.
//
// Threads: GUI thread only.

#include "kvr/app/forms/dialogs.h"

#include <QDialog>
#include <cstdint>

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
    // The row's decimals, which the typed text is checked against, and what
    // the dialog tells of the row (page, units, range, current value).
    void setValueRules(int decimals, const QString& details);
    QString details() const;
    // After OK: the controller's integer for the text.
    std::int16_t rawValue() const { return raw_; }
    // Why the last OK was refused; empty when it was not.
    QString refusal() const;

  protected:
    void showEvent(QShowEvent* event) override;
    void hideEvent(QHideEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;
    bool eventFilter(QObject* watched, QEvent* event) override;

  private:
    QPushButton* makeButton(int tag, const QString& caption, int x);
    void BClick(int tag);
    bool takeValue();
    bool FormKeyDown(int key);

    ProgramObjects& program_;
    ActiveFormReturn activeForm_;
    QLabel* LEValueLabel;
    QLabel* LDetails;
    QLineEdit* LEValue;
    QLabel* LRefusal;
    int decimals_ = 0;
    std::int16_t raw_ = 0;
    QPushButton* BApply;
    QPushButton* BExit;
};

} // namespace kvr::app
