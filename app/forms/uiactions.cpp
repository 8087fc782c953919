// The operator's actions on the user panel: the buttons, the row edit, LOAD
// and SAVE.

#include "kvr/app/forms/dialogs.h"
#include "kvr/app/forms/editpar.h"
#include "kvr/app/forms/loadpreview.h"
#include "kvr/app/forms/portsetup.h"
#include "kvr/app/forms/problems.h"
#include "kvr/app/forms/ui.h"
#include "kvr/app/numbers.h"
#include "kvr/app/shell/program.h"
#include "kvr/app/texts.h"
#include "kvr/textfile.h"

#include <QTimer>

namespace kvr::app {

namespace {

constexpr int TagRead = 1, TagWrite = 2, TagLoad = 3, TagSave = 4, TagMenu = 99;
const char* const ParameterFilter = "KVR630 Data (*.cfg);;All files (*)";
// LOAD and SAVE offer the same name, so that a LOAD finds what a SAVE wrote.
const char* const DefaultParameterFile = "Kvr6.cfg";

} // namespace

void TUIForm::BClick(int tag) {
    if (tag == TagMenu) BackToMenu();
}

void TUIForm::BUIClick(int tag) {
    switch (tag) {
    case TagRead: exchange_.requestRead(); break;
    case TagWrite: exchange_.requestWrite(); break;
    case TagLoad: Load(); break;
    case TagSave: Save(); break;
    default: break;
    }
}

// Shown without waiting, its right edge at the button's left and its top at
// the button's top, both taken from the panel's outer corner.
void TUIForm::ComSetupClick() {
    if (!setupForm_) return;
    setupForm_->show();
    const QRect panel = frameGeometry();
    const QPoint button = ComSetup->mapTo(this, QPoint());
    const int left = button.x() + panel.left() - setupForm_->frameGeometry().width();
    setupForm_->move(left, button.y() + panel.top());
    setupForm_->raise();
    setupForm_->activateWindow();
}

void TUIForm::RowEdit(int window, int row) {
    const PanelGrid& g = grid(window);
    const TUIWinDefRow* definition = g.gridModel().definition(row);
    if (!definition) return;
    // A row the current regulation type does not use is not written.
    if (currentType_ != NoIndex && greyedByType(*definition, currentType_)) {
        exchange_.showMessage(definition->name + ": " + text("EDIT_ROW_NOT_USED"));
        return;
    }
    if (definition->type == 'D')
        EditDigital(*definition);
    else if (definition->type == 'A' || definition->type == 'I')
        EditValue(*definition, g);
}

// What the edit dialog tells of a row: its page, units, the values it can
// hold and the value it shows now.
std::string TUIForm::editDetails(const TUIWinDefRow& row, const std::string& current) const {
    std::string details;
    if (row.windowIndex >= 3 && row.windowIndex <= 6) // a mode page: its tab names it
        details = PC1->tabText(row.windowIndex - 3).toLatin1().toStdString() + "  ";
    details += row.units + "\n" + text("EDIT_RANGE") + " " + rangeText(row.decimals) + "\n" +
               text("EDIT_CURRENT") + " " + std::string(trimmed(current));
    return details;
}

// The write goes out after the next poll answer, whether a write was
// requested or not.
void TUIForm::EditDigital(const TUIWinDefRow& row) {
    tables_.update('D', row.address, [](ValueCell& cell) {
        cell.pending = cell.shown != 0 ? 0 : 1;
        cell.flags |= WriteFlag;
    });
}

void TUIForm::EditValue(const TUIWinDefRow& row, const PanelGrid& g) {
    const QRect panel = frameGeometry();
    const QPoint at = g.mapTo(this, QPoint());
    editPar_.move(panel.left() + (panel.width() - width()) + at.x(),
                  panel.top() + (panel.height() - height()) + at.y());
    const std::int16_t shown = tables_.shown(row.type, row.address);
    const std::string current = panelValueText(row, shown);
    editPar_.setValueText(QString::fromLatin1(current.c_str()));
    editPar_.setValueLabel(QString::fromLatin1(row.name.c_str()));
    editPar_.setValueRules(row.decimals, QString::fromLatin1(editDetails(row, current).c_str()));
    if (dialogs_.execute(editPar_)) {
        const std::int16_t value = editPar_.rawValue();
        const bool autoWrite = AutoWriteCheckBox->isChecked();
        tables_.update(row.type, row.address, [value, autoWrite](ValueCell& cell) {
            cell.shown = value;
            cell.flags &= static_cast<std::uint8_t>(~NotTakenMark);
            if (value == cell.pending && !autoWrite) return;
            cell.pending = value;
            cell.flags |= WriteFlag;
        });
        refreshAll_ = true;
    }
    if (AutoWriteCheckBox->isChecked()) exchange_.requestWrite();
}

// The parameter file the operator picks, starting in "USR", becomes the
// path of the parameter operations; false when the operator cancels.
bool TUIForm::ChooseParameterFile(bool forSaving) {
    const QString folder =
        QString::fromStdString(resolvePath(joinPath(program_.ProgramDir, {"USR"})));
    const auto named = [](const char* key) { return QString::fromLatin1(text(key).c_str()); };
    const QString path =
        forSaving ? dialogs_.saveFileName(this, folder, DefaultParameterFile, ParameterFilter,
                                          {named("FILE_SAVE_TITLE"), named("FILE_SAVE_ACCEPT")})
                  : dialogs_.openFileName(this, folder, DefaultParameterFile, ParameterFilter,
                                          {named("FILE_LOAD_TITLE"), named("FILE_LOAD_ACCEPT")});
    if (path.isEmpty()) return false;
    program_.UIFile->setPath(path.toStdString());
    return true;
}

// A file that does not load changes nothing, and neither does one with lines
// that cannot be taken, unless the operator chooses to write its valid rows.
// The file's rows are then shown beside the controller's values, and only
// what the operator chooses there is written: the rows that differ, or (for
// rows the controller has not sent) every row the file names, as a LOAD
// without a comparison.
void TUIForm::Load() {
    if (!ChooseParameterFile(false)) return;
    TUIFile& ui = *program_.UIFile;
    if (!ui.loadParameters()) {
        program_.Messages->show("ATTENZIONE", ui.errorText(), false);
        return;
    }
    ValueTables fileValues;
    TApplyResult applied = ui.applyParameters(fileValues);
    const bool validRowsOnly = applied.refused;
    if (validRowsOnly) {
        if (!WriteValidRowsAnyway(applied)) return;
        applied = ui.applyParameters(fileValues, true);
    }
    ui.logParameters();
    if (applied.stored.empty()) {
        if (applied.refusedValues == 0)
            program_.Messages->show("ATTENZIONE",
                                    text("BATCH_NOTHING_NAMED") + ": " + ui.savResPath(), false);
        return;
    }
    auto check = std::make_unique<TLoadCheck>(ui, tables_, exchange_);
    check->compare(applied, fileValues);
    TLoadPreviewForm preview(this, ui, *check, QString::fromStdString(ui.savResPath()));
    if (!dialogs_.execute(preview)) return;
    if (preview.choice() == LoadChoice::LoadAll)
        LoadAll(validRowsOnly);
    else
        WriteDifferences(std::move(check));
}

// Only the rows that the file names change and are marked for writing; every
// other row keeps its value, shown and in the controller. They go out when
// the operator asks for a write.
void TUIForm::LoadAll(bool validRowsOnly) {
    TUIFile& ui = *program_.UIFile;
    tables_.forgetNotTaken();
    markStoredForWrite(ui, ui.applyParameters(tables_, validRowsOnly), tables_);
    refreshAll_ = true;
}

void TUIForm::WriteDifferences(std::unique_ptr<TLoadCheck> check) {
    loadCheck_ = std::move(check);
    refreshAll_ = true;
    if (loadCheck_->writeDifferences() == 0) return;
    exchange_.showMessage(text("LOAD_CHECKING"));
    if (!loadCheckTimer_) {
        loadCheckTimer_ = new QTimer(this);
        loadCheckTimer_->setInterval(100);
        connect(loadCheckTimer_, &QTimer::timeout, this, [this] { FollowLoadCheck(); });
    }
    loadCheckTimer_->start();
}

// Once the rows written have been read back: the rows that did not take are
// marked in the grids and named in a box, and the status line says how it went.
void TUIForm::FollowLoadCheck() {
    if (!loadCheck_ || !loadCheck_->tick()) return;
    loadCheckTimer_->stop();
    refreshAll_ = true;
    for (PanelGrid* g : SGWin)
        g->invalidate();
    exchange_.showMessage("LOAD: " + loadCheck_->resultSummary());
    if (!loadCheck_->failed().empty())
        program_.Messages->show("ATTENZIONE",
                                text("UPDATE_NOT_TAKEN") + ": " + loadCheck_->failedText(), false);
}

bool TUIForm::WriteValidRowsAnyway(const TApplyResult& applied) {
    QStringList lines;
    for (const TLineProblem& problem : applied.problems)
        lines << QString::fromLatin1(problemText(problem).c_str());
    const std::string heading = text("PAR_FILE_REFUSED") + ": " + program_.UIFile->savResPath() +
                                "\n" + std::to_string(applied.problems.size()) + " " +
                                text("PAR_FILE_PROBLEMS") + ":";
    TFileProblemsDialog dialog(this, QString::fromLatin1(heading.c_str()), lines);
    return dialogs_.execute(dialog);
}

void TUIForm::Save() {
    if (!ChooseParameterFile(true)) return;
    TUIFile& ui = *program_.UIFile;
    if (!saveParameters(ui, tables_))
        program_.Messages->show("ATTENZIONE", notSavedText(ui), false);
}

} // namespace kvr::app
