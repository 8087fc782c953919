#pragma once

// A dialog provider that answers by itself: the value edit dialog is shown,
// the answer typed into its field and Enter (OK) or Esc (cancel) pressed, as
// an operator would; the file dialogs return the path the test chose, or are
// the program's own, answered by answerFileDialog.

#include "kvr/app/forms/dialogs.h"
#include "kvr/app/forms/editpar.h"
#include "kvr/app/forms/loadpreview.h"
#include "kvr/app/forms/problems.h"

#include <QApplication>
#include <QDialog>
#include <QFileDialog>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QTableWidget>
#include <QTest>
#include <QTimer>
#include <gtest/gtest.h>
#include <optional>
#include <vector>

namespace kvr::test {

// Answers the program's own file dialog that opens next, as an operator
// would: types the name (an empty one keeps the name offered) and presses
// Enter; a question whether to replace a file is answered Yes. A dialog that
// does not take the name (no such file) is cancelled.
inline void answerFileDialog(const QString& typed) {
    QTimer::singleShot(0, [typed] {
        auto* dialog = qobject_cast<QFileDialog*>(QApplication::activeModalWidget());
        ASSERT_NE(dialog, nullptr);
        dialog->activateWindow();
        ASSERT_TRUE(QTest::qWaitForWindowActive(dialog));
        auto* name = dialog->findChild<QLineEdit*>("fileNameEdit");
        ASSERT_NE(name, nullptr);
        name->setFocus();
        if (!typed.isEmpty()) {
            name->selectAll();
            QTest::keyClicks(name, typed);
        }
        QTimer::singleShot(0, [dialog] {
            auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
            if (!box) return;
            if (QAbstractButton* yes = box->button(QMessageBox::Yes)) {
                yes->click();
                return;
            }
            box->button(QMessageBox::Ok)->click();
            QTimer::singleShot(0, dialog, &QDialog::reject);
        });
        QTest::keyClick(name, Qt::Key_Return);
    });
}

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
    QString offeredDetails;
    QString selectedText;
    QString refusal; // why the dialog did not take the answer
    QPoint placedAt;
    // What the last file dialog was given.
    QString folder, name, filter;
    app::FileDialogPurpose purpose;
    // The program's own file dialogs, answered by answerFileDialog.
    bool realFileDialogs = false;

    // The list of the last problems dialog, and how to answer it: true
    // writes the valid rows, false cancels.
    QString problemList;
    bool writeValidRows = false;

    // LOAD's preview: each row as "section|name|file|controller|units" with
    // its mark, the summary, whether LOAD ALL was offered, and the button
    // pressed. LOAD ALL by default, the LOAD without a comparison.
    struct PreviewRow {
        QString text;
        app::PreviewMark mark;
        bool operator==(const PreviewRow&) const = default;
    };
    std::vector<PreviewRow> previewRows;
    QString previewSummary;
    bool loadAllOffered = false;
    bool writeEnabled = false;
    int previews = 0;
    app::LoadChoice previewAnswer = app::LoadChoice::LoadAll;

    bool answerPreview(app::TLoadPreviewForm& preview) {
        ++previews;
        previewRows.clear();
        QTableWidget* table = preview.table();
        for (int r = 0; r < table->rowCount(); ++r) {
            QStringList cells;
            for (int c = 0; c < table->columnCount(); ++c)
                cells << table->item(r, c)->text();
            previewRows.push_back({cells.join('|'), preview.mark(r)});
        }
        previewSummary = preview.summary()->text();
        loadAllOffered = preview.loadAllButton() != nullptr;
        writeEnabled = preview.writeButton()->isEnabled();
        preview.setResult(0);
        preview.show();
        QPushButton* button = previewAnswer == app::LoadChoice::WriteDifferences
                                  ? preview.writeButton()
                              : previewAnswer == app::LoadChoice::LoadAll ? preview.loadAllButton()
                                                                          : preview.cancelButton();
        if (button && button->isEnabled())
            QTest::mouseClick(button, Qt::LeftButton);
        else
            preview.reject();
        return preview.result() == QDialog::Accepted;
    }

    bool execute(QDialog& dialog) override {
        if (auto* problems = dynamic_cast<app::TFileProblemsDialog*>(&dialog)) {
            problemList = problems->list()->toPlainText();
            return writeValidRows;
        }
        if (auto* preview = dynamic_cast<app::TLoadPreviewForm*>(&dialog))
            return answerPreview(*preview);
        ++edits;
        auto& edit = dynamic_cast<app::TEditParForm&>(dialog);
        placedAt = edit.pos();
        offeredText = edit.valueText();
        offeredLabel = edit.valueLabel();
        offeredDetails = edit.details();
        dialog.setResult(0);
        dialog.show();
        auto* field = dialog.findChild<QLineEdit*>("LEValue");
        selectedText = field->selectedText();
        if (answer && answer->isEmpty()) QTest::keyClick(field, Qt::Key_Delete);
        if (answer) QTest::keyClicks(field, *answer);
        QTest::keyClick(field, answer ? Qt::Key_Return : Qt::Key_Escape);
        refusal = edit.refusal();
        // A refused answer leaves the dialog open: the operator gives up.
        if (dialog.isVisible()) QTest::keyClick(field, Qt::Key_Escape);
        return dialog.result() == QDialog::Accepted;
    }
    QString openFileName(QWidget* parent, const QString& f, const QString& n, const QString& filt,
                         const app::FileDialogPurpose& p = {}) override {
        folder = f, name = n, filter = filt, purpose = p;
        if (realFileDialogs) return FormDialogs::openFileName(parent, f, n, filt, p);
        return openPath;
    }
    QString saveFileName(QWidget* parent, const QString& f, const QString& n, const QString& filt,
                         const app::FileDialogPurpose& p = {}) override {
        folder = f, name = n, filter = filt, purpose = p;
        if (realFileDialogs) return FormDialogs::saveFileName(parent, f, n, filt, p);
        return savePath;
    }
};

} // namespace kvr::test
