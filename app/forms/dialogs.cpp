#include "kvr/app/forms/dialogs.h"

#include "kvr/app/shell/qtsinks.h"
#include "kvr/textfile.h"

#include <QDialog>
#include <QDir>
#include <QFileDialog>

namespace kvr::app {

namespace {

QString resolved(const QString& path) {
    return QString::fromStdString(resolvePath(path.toStdString()));
}

// A file dialog that takes a name differing from an existing file's only in
// letter case as that file, as the program's other file lookups do: the
// name is put right before the dialog goes on (saving: asks before replacing
// the file). Opening takes a name of no file too; the caller reports it.
// Qt's own dialog, so that every platform does it.
class FileDialog : public QFileDialog {
  public:
    FileDialog(QWidget* parent, const QString& folder, const QString& name, const QString& filter,
               bool forSaving, const FileDialogPurpose& purpose)
        : QFileDialog(parent, purpose.title, folder, filter) {
        setOption(QFileDialog::DontUseNativeDialog);
        if (!purpose.accept.isEmpty()) setLabelText(QFileDialog::Accept, purpose.accept);
        setAcceptMode(forSaving ? QFileDialog::AcceptSave : QFileDialog::AcceptOpen);
        setFileMode(QFileDialog::AnyFile);
        selectFile(resolved(QDir(folder).filePath(name)));
    }

    QString chosen() {
        if (exec() != QDialog::Accepted) return {};
        const QStringList files = selectedFiles();
        return files.isEmpty() ? QString() : files.front();
    }

  protected:
    // The dialog does not change the name field while that has the focus.
    void accept() override {
        const QStringList files = selectedFiles();
        const QString found = files.size() == 1 ? resolved(files.front()) : QString();
        if (found.isEmpty() || found == files.front()) return QFileDialog::accept();
        QWidget* typing = focusWidget();
        if (typing) typing->clearFocus();
        selectFile(found);
        QFileDialog::accept();
        if (typing && isVisible()) typing->setFocus();
    }
};

} // namespace

bool FormDialogs::execute(QDialog& dialog) {
    return dialog.exec() == QDialog::Accepted;
}

QString FormDialogs::openFileName(QWidget* parent, const QString& folder, const QString& name,
                                  const QString& filter, const FileDialogPurpose& purpose) {
    return FileDialog(parent, folder, name, filter, false, purpose).chosen();
}

QString FormDialogs::saveFileName(QWidget* parent, const QString& folder, const QString& name,
                                  const QString& filter, const FileDialogPurpose& purpose) {
    return FileDialog(parent, folder, name, filter, true, purpose).chosen();
}

void ActiveFormReturn::shown(QWidget* dialog) {
    if (ActiveForm() != dialog) previous_ = ActiveForm();
}

void ActiveFormReturn::hidden(QWidget* dialog) {
    if (ActiveForm() == dialog) SetActiveForm(previous_);
}

} // namespace kvr::app
