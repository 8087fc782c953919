/*
 * A dialog that previews a LOAD: one table row per row of the check, each showing its file value
 * beside the controller's and marked as the same, differing or not received. The constructor shows
 * the file's path, the check's summary and the table, then the buttons. LOAD ALL is offered only
 * when some rows were not received, and WRITE DIFFERENCES is enabled only when some rows differ.
 * Each button goes through choose(), which records the choice before closing. mark() reads a row's
 * mark back from the table.
 */
#include "kvr/app/forms/loadpreview.h"

#include "kvr/app/numbers.h"
#include "kvr/app/texts.h"

#include <QDialogButtonBox>
#include <QHeaderView>
#include <QLabel>
#include <QPushButton>
#include <QTableWidget>
#include <QVBoxLayout>

namespace kvr::app {

namespace {

QString tableText(const char* key) {
    return QString::fromLatin1(text(key).c_str());
}

// Builds from the view's data and size, so the view need not end in a terminating zero.
QString latin1(std::string_view s) {
    return QString::fromLatin1(s.data(), static_cast<qsizetype>(s.size()));
}

// The row's own text for a raw value, as the parameter file formats it, without surrounding
// blanks.
QString valueText(const TUIWinDefRow& row, std::int16_t raw) {
    return latin1(trimmed(TUIFile::valueText(row, raw)));
}

// A row the controller did not answer is NotReceived whatever its values; otherwise the raw values
// decide, e.g. file 120 against controller 125 gives Differs.
PreviewMark markOf(const TRowComparison& c) {
    if (!c.found) return PreviewMark::NotReceived;
    return c.file != c.controller ? PreviewMark::Differs : PreviewMark::Same;
}

// Columns is the count (five) and sizes both the table and each row's cell array; the order must
// match the header labels set in fill().
enum Column { Section, Name, FileValue, ControllerValue, Units, Columns };

} // namespace

TLoadPreviewForm::TLoadPreviewForm(QWidget* parent, const TUIFile& uiFile, const TLoadCheck& check,
                                   const QString& path)
    : QDialog(parent), table_(new QTableWidget(this)), summary_(new QLabel(this)) {
    setObjectName("LoadPreview");
    setWindowTitle(tableText("LOAD_TITLE"));
    auto* file = new QLabel(path, this);
    file->setTextInteractionFlags(Qt::TextSelectableByMouse);
    summary_->setText(QString::fromLatin1(check.summary().c_str()));
    fill(uiFile, check);

    auto* buttons = new QDialogButtonBox(this);
    write_ = buttons->addButton(tableText("LOAD_WRITE_DIFFERENCES"), QDialogButtonBox::AcceptRole);
    write_->setObjectName("BWriteDifferences");
    // The LOAD ALL button and its hint label below are made only when at least one row went
    // unanswered.
    if (check.notReceived() > 0) {
        loadAll_ = buttons->addButton(tableText("LOAD_ALL"), QDialogButtonBox::ActionRole);
        loadAll_->setObjectName("BLoadAll");
        loadAll_->setToolTip(tableText("LOAD_ALL_HINT"));
        connect(loadAll_, &QPushButton::clicked, this, [this] { choose(LoadChoice::LoadAll); });
    }
    cancel_ = buttons->addButton(tableText("LOAD_CANCEL"), QDialogButtonBox::RejectRole);
    cancel_->setObjectName("BCancel");
    connect(write_, &QPushButton::clicked, this, [this] { choose(LoadChoice::WriteDifferences); });
    connect(cancel_, &QPushButton::clicked, this, [this] { choose(LoadChoice::Cancel); });
    // Nothing to write: WRITE DIFFERENCES has nothing to do, CANCEL closes.
    const bool anything = check.differing() > 0;
    write_->setEnabled(anything);
    (anything ? write_ : cancel_)->setDefault(true);
    (anything ? write_ : cancel_)->setFocus();

    // The table takes all the extra height (stretch 1); the path, summary, hint and buttons keep
    // their own.
    auto* layout = new QVBoxLayout(this);
    layout->addWidget(file);
    layout->addWidget(table_, 1);
    layout->addWidget(summary_);
    if (loadAll_) layout->addWidget(new QLabel(tableText("LOAD_ALL_HINT"), this));
    layout->addWidget(buttons);
    resize(760, 480);
}

void TLoadPreviewForm::fill(const TUIFile& uiFile, const TLoadCheck& check) {
    table_->setColumnCount(Columns);
    table_->setHorizontalHeaderLabels(
        {tableText("LOAD_SECTION"), tableText("LOAD_PARAMETER"), tableText("LOAD_FILE_VALUE"),
         tableText("LOAD_CONTROLLER_VALUE"), tableText("LOAD_UNITS")});
    // The table has one row per comparison, filled in the check's order, with r counting along.
    table_->setRowCount(static_cast<int>(check.rows().size()));
    table_->setEditTriggers(QAbstractItemView::NoEditTriggers);
    table_->setSelectionBehavior(QAbstractItemView::SelectRows);
    table_->verticalHeader()->hide();
    int r = 0;
    for (const TRowComparison& c : check.rows()) {
        // c.row indexes the file's rows, so the check must come from this same file.
        const TUIWinDefRow& row = uiFile.rows()[c.row];
        const PreviewMark mark = markOf(c);
        // An unanswered row shows the not-received text in the controller column instead of a
        // value.
        const QString cells[Columns] = {
            QString::fromLatin1(uiFile.windowTitle(row.windowIndex).c_str()),
            latin1(trimmed(row.name)), valueText(row, c.file),
            c.found ? valueText(row, c.controller) : tableText("LOAD_NOT_RECEIVED"),
            latin1(trimmed(row.units))};
        for (int column = 0; column < Columns; ++column) {
            auto* item = new QTableWidgetItem(cells[column]);
            // Every cell carries the row's mark under Qt::UserRole; mark() reads it from column 0.
            item->setData(Qt::UserRole, static_cast<int>(mark));
            if (column == FileValue || column == ControllerValue)
                item->setTextAlignment(Qt::AlignRight | Qt::AlignVCenter);
            // Each cell starts from the table's font: bold on a coloured background for a
            // difference, italic on another colour when not received, quiet text when the same.
            QFont font = table_->font();
            if (mark == PreviewMark::Differs) {
                font.setBold(true);
                item->setBackground(DiffersColour);
            } else if (mark == PreviewMark::NotReceived) {
                font.setItalic(true);
                item->setBackground(NotReceivedColour);
            } else {
                item->setForeground(QuietText);
            }
            item->setFont(font);
            table_->setItem(r, column, item);
        }
        ++r;
    }
    table_->resizeColumnsToContents();
    table_->horizontalHeader()->setStretchLastSection(true);
}

PreviewMark TLoadPreviewForm::mark(int row) const {
    const QTableWidgetItem* item = table_->item(row, 0);
    // A row with no item in column 0, such as one past the end, reads as Same.
    return item ? static_cast<PreviewMark>(item->data(Qt::UserRole).toInt()) : PreviewMark::Same;
}

// choice_ is set before the dialog closes, so it can be read once the dialog has returned; Cancel
// rejects, while LOAD ALL and WRITE DIFFERENCES both accept and differ only in choice_.
void TLoadPreviewForm::choose(LoadChoice choice) {
    choice_ = choice;
    if (choice == LoadChoice::Cancel)
        reject();
    else
        accept();
}

} // namespace kvr::app
