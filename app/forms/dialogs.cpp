#include "dialogs.h"

#include <QDialog>
#include <QDir>
#include <QFileDialog>

namespace kvr::app {

bool FormDialogs::execute(QDialog& dialog) { return dialog.exec() == QDialog::Accepted; }

QString FormDialogs::openFileName(QWidget* parent, const QString& folder, const QString& name,
                                  const QString& filter) {
    return QFileDialog::getOpenFileName(parent, QString(), QDir(folder).filePath(name), filter);
}

QString FormDialogs::saveFileName(QWidget* parent, const QString& folder, const QString& name,
                                  const QString& filter) {
    return QFileDialog::getSaveFileName(parent, QString(), QDir(folder).filePath(name), filter);
}

} // namespace kvr::app
