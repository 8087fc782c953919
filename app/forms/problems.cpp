/*
 * Shows a wrapped heading above a read-only, unwrapped list of lines, and offers two choices:
 * cancel, or write the valid values. The answer comes back as the usual QDialog accept or reject.
 * Cancel is the default button and takes the focus, so pressing Enter rejects.
 */
#include "kvr/app/forms/problems.h"

#include "kvr/app/texts.h"

#include <QDialogButtonBox>
#include <QLabel>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QVBoxLayout>

namespace kvr::app {

namespace {

// Reads the text-table entry as Latin-1 bytes, so table strings are expected in that encoding.
QString tableText(const char* key) {
    return QString::fromLatin1(text(key).c_str());
}

} // namespace

TFileProblemsDialog::TFileProblemsDialog(QWidget* parent, const QString& heading,
                                         const QStringList& lines)
    : QDialog(parent), list_(new QPlainTextEdit(this)) {
    setWindowTitle("ATTENZIONE");
    auto* label = new QLabel(heading, this);
    label->setWordWrap(true);
    list_->setReadOnly(true);
    list_->setLineWrapMode(QPlainTextEdit::NoWrap);
    list_->setPlainText(lines.join('\n'));
    list_->setMinimumSize(700, 160);
    auto* buttons = new QDialogButtonBox(this);
    QPushButton* cancel = buttons->addButton(tableText("PAR_CANCEL"), QDialogButtonBox::RejectRole);
    buttons->addButton(tableText("PAR_WRITE_VALID"), QDialogButtonBox::AcceptRole);
    // As the default button, Cancel is what Enter triggers, so nothing is written by accident.
    cancel->setDefault(true);
    cancel->setFocus();
    connect(buttons, &QDialogButtonBox::accepted, this, &QDialog::accept);
    connect(buttons, &QDialogButtonBox::rejected, this, &QDialog::reject);
    auto* layout = new QVBoxLayout(this);
    layout->addWidget(label);
    layout->addWidget(list_, 1);
    layout->addWidget(buttons);
}

} // namespace kvr::app
