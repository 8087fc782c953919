#pragma once

// A dialog provider that answers by itself: the value edit dialog is shown,
// the answer typed into its field and Enter (OK) or Esc (cancel) pressed, as
// an operator would; the file dialogs return the path the test chose.

#include "kvr/app/forms/dialogs.h"
#include "kvr/app/forms/editpar.h"

#include <QDialog>
#include <QLineEdit>
#include <QTest>
#include <optional>

namespace kvr::test {

class ScriptedDialogs final : public app::FormDialogs {
  public:
    // Typed and confirmed with Enter; no answer: cancelled with Esc.
    std::optional<QString> answer;
    QString openPath;
    QString savePath;

    // What the last edit dialog offered, and where it stood.
    int edits = 0;
    QString offeredText;
    QString offeredLabel;
    QString selectedText;
    QPoint placedAt;
    // What the last file dialog was given.
    QString folder, name, filter;

    bool execute(QDialog& dialog) override {
        ++edits;
        auto& edit = dynamic_cast<app::TEditParForm&>(dialog);
        placedAt = edit.pos();
        offeredText = edit.valueText();
        offeredLabel = edit.valueLabel();
        dialog.setResult(0);
        dialog.show();
        auto* field = dialog.findChild<QLineEdit*>("LEValue");
        selectedText = field->selectedText();
        if (answer) QTest::keyClicks(field, *answer);
        QTest::keyClick(field, answer ? Qt::Key_Return : Qt::Key_Escape);
        return dialog.result() == QDialog::Accepted;
    }
    QString openFileName(QWidget*, const QString& f, const QString& n,
                         const QString& filt) override {
        folder = f, name = n, filter = filt;
        return openPath;
    }
    QString saveFileName(QWidget*, const QString& f, const QString& n,
                         const QString& filt) override {
        folder = f, name = n, filter = filt;
        return savePath;
    }
};

} // namespace kvr::test
