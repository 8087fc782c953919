#include "kvr/app/forms/dialogs.h"

#include "kvr/app/shell/qtsinks.h"

#include <QDialog>
#include <QDir>
#include <QFileDialog>

namespace kvr::app {

bool FormDialogs::execute(QDialog& dialog) {
    return dialog.exec() == QDialog::Accepted;
}

QString FormDialogs::openFileName(QWidget* parent, const QString& folder, const QString& name,
                                  const QString& filter) {
    return QFileDialog::getOpenFileName(parent, QString(), QDir(folder).filePath(name), filter);
}

QString FormDialogs::saveFileName(QWidget* parent, const QString& folder, const QString& name,
                                  const QString& filter) {
    return QFileDialog::getSaveFileName(parent, QString(), QDir(folder).filePath(name), filter);
}

void ActiveFormReturn::shown(QWidget* dialog) {
    if (ActiveForm() != dialog) previous_ = ActiveForm();
}

void ActiveFormReturn::hidden(QWidget* dialog) {
    if (ActiveForm() == dialog) SetActiveForm(previous_);
}

} // namespace kvr::app
