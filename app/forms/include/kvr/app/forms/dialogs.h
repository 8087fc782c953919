#pragma once

// How the forms run their modal dialogs and file dialogs. The program uses the
// plain Qt ones; tests put in a provider that answers by itself.
//
// Threads: GUI thread only.

#include <QPointer>
#include <QString>
#include <QWidget>

class QDialog;

namespace kvr::app {

// What a file dialog is for, in its title and on its accept button (empty:
// Qt's own words, "Open" or "Save").
struct FileDialogPurpose {
    QString title;
    QString accept;
};

class FormDialogs {
  public:
    virtual ~FormDialogs() = default;

    // Shows the dialog modally; true when it closed with OK.
    virtual bool execute(QDialog& dialog);
    // The file to open, or an empty text when the operator cancels. The
    // dialog starts in folder with the file name given. A name is taken for
    // the file whose name differs from it only in letter case, and the path
    // returned is that file's; a name of no file is returned as typed, for
    // the caller to report.
    virtual QString openFileName(QWidget* parent, const QString& folder, const QString& name,
                                 const QString& filter, const FileDialogPurpose& purpose = {});
    // A file to write, after the operator has confirmed replacing an existing
    // one (also one whose name differs only in letter case, which is the
    // file written); an empty text when the operator cancels.
    virtual QString saveFileName(QWidget* parent, const QString& folder, const QString& name,
                                 const QString& filter, const FileDialogPurpose& purpose = {});
};

// A dialog that hides while it is still the application's active form hands
// that role back to the form that was active when it was shown: without a
// window manager nothing else activates that form again, and its tick would
// stop.
class ActiveFormReturn {
  public:
    void shown(QWidget* dialog);
    void hidden(QWidget* dialog);
    // The form that was active when the dialog was last shown, if it lives.
    QWidget* previous() const { return previous_; }

  private:
    QPointer<QWidget> previous_;
};

} // namespace kvr::app
