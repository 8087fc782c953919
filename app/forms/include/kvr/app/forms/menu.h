#pragma once

// The main menu: the program's main form, with the way into the user panel
// and the way out, a small button to the publishing dialog, the date and the time, and "BATCH MODE"
// during a batch; while the port cannot be used, its state in place of that.
//
// Threads: GUI thread only; it reads the date and time texts and the batch
// flags that the timing thread changes.

#include "kvr/app/forms/panelbar.h"

#include <QToolButton>
#include <QWidget>
#include <functional>
#include <string>

namespace kvr::app {

struct ProgramObjects;
class MessageHook;

class TMenuForm : public QWidget {
  public:
    TMenuForm(ProgramObjects& program, MessageHook& hook);
    // The user panel, which menu command 3 shows.
    void setPanel(QWidget* panel) { panel_ = panel; }
    // Where the port's state comes from at each tick: the port, the cause and
    // that the program waits for it (Latin-1), or empty while it is usable.
    void setLineText(std::function<std::string()> source) { lineText_ = std::move(source); }
    // The publishing dialog that the small MQTT button opens.
    void setPublishing(QWidget* dialog) { publishForm_ = dialog; }
    void MenuTick();

  protected:
    void showEvent(QShowEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;
    void closeEvent(QCloseEvent* event) override;
    void paintEvent(QPaintEvent* event) override;

  private:
    QToolButton* makeButton(int tag, const QString& caption, const QString& hint, int x);
    void MenuCommand(int tag);
    void FormClose();

    ProgramObjects& program_;
    QWidget* panel_ = nullptr;
    QWidget* publishForm_ = nullptr;
    std::function<std::string()> lineText_;
    QToolButton* SBMonitor;
    QToolButton* SBLogout;
    QToolButton* SBMqtt;
    PanelBar* SBMenu;
};

} // namespace kvr::app
