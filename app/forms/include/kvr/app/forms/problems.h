#pragma once

// The lines of a parameter file that LOAD cannot take, listed before anything
// is written: the operator cancels (the default; nothing changes) or writes
// the valid rows only.
//
// Threads: GUI thread only.

#include <QDialog>
#include <QStringList>

class QPlainTextEdit;

namespace kvr::app {

class TFileProblemsDialog : public QDialog {
  public:
    TFileProblemsDialog(QWidget* parent, const QString& heading, const QStringList& lines);

    QPlainTextEdit* list() const { return list_; }

  private:
    QPlainTextEdit* list_;
};

} // namespace kvr::app
