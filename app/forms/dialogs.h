#pragma once

// How the forms run their modal dialogs and file dialogs. The program uses the
// plain Qt ones; tests put in a provider that answers by itself.
//
// Threads: GUI thread only.

#include <QString>

class QDialog;
class QWidget;

namespace kvr::app {

class FormDialogs {
public:
    virtual ~FormDialogs() = default;

    // Shows the dialog modally; true when it closed with OK.
    virtual bool execute(QDialog& dialog);
    // An existing file to open, or an empty text when the operator cancels.
    // The dialog starts in folder with the file name given.
    virtual QString openFileName(QWidget* parent, const QString& folder, const QString& name,
                                 const QString& filter);
    // A file to write, after the operator has confirmed replacing an existing
    // one; an empty text when the operator cancels.
    virtual QString saveFileName(QWidget* parent, const QString& folder, const QString& name,
                                 const QString& filter);
};

} // namespace kvr::app
