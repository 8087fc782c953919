#pragma once

// LOAD's preview: the rows of a parameter file beside the values the
// controller has sent, before anything is written. A row the controller holds
// at another value is marked (bold on a warm background), a row it holds at
// the file's value is shown quiet (grey), a row it has not sent is named so
// (italic). WRITE DIFFERENCES (the default) writes only the marked rows;
// CANCEL writes nothing; LOAD ALL, offered while some rows have not been
// received, loads every row of the file into the panel as LOAD without a
// comparison does.
//
// Threads: GUI thread only.

#include "kvr/app/core/loadcheck.h"
#include "kvr/app/uifile.h"

#include <QColor>
#include <QDialog>

class QLabel;
class QPushButton;
class QTableWidget;

namespace kvr::app {

enum class LoadChoice { Cancel, WriteDifferences, LoadAll };

// How a row of the preview is marked.
enum class PreviewMark { Same, Differs, NotReceived };

inline const QColor DiffersColour(255, 214, 140);
inline const QColor NotReceivedColour(232, 232, 232);
inline const QColor QuietText(128, 128, 128);

class TLoadPreviewForm : public QDialog {
  public:
    TLoadPreviewForm(QWidget* parent, const TUIFile& uiFile, const TLoadCheck& check,
                     const QString& path);

    LoadChoice choice() const { return choice_; }
    QTableWidget* table() const { return table_; }
    QLabel* summary() const { return summary_; }
    QPushButton* writeButton() const { return write_; }
    QPushButton* cancelButton() const { return cancel_; }
    // Null when every row has been received.
    QPushButton* loadAllButton() const { return loadAll_; }
    // The mark of a row of the table.
    PreviewMark mark(int row) const;

  private:
    void fill(const TUIFile& uiFile, const TLoadCheck& check);
    void choose(LoadChoice choice);

    QTableWidget* table_;
    QLabel* summary_;
    QPushButton* write_;
    QPushButton* cancel_;
    QPushButton* loadAll_ = nullptr;
    LoadChoice choice_ = LoadChoice::Cancel;
};

} // namespace kvr::app
