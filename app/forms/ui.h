#pragma once

// The user panel: its data core (value tables, exchange machine, batch
// driver) and its screen.
//
// Threads: the exchange step runs on the timing thread (registered in the
// scheduler's per-turn list); everything else runs on the GUI thread.

#include <QLabel>
#include <QWidget>

#include "batch.h"
#include "exchange.h"
#include "kvr/app/valuetables.h"
#include "panelbar.h"

namespace kvr::app {

struct ProgramObjects;

class TUIForm : public QWidget {
public:
    TUIForm(ProgramObjects& program, ProtocolApi& protocol, QWidget* menu);

    ValueTables& tables() { return tables_; }
    TExchange& exchange() { return exchange_; }
    void PanelTick();

protected:
    void showEvent(QShowEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;

private:
    void BackToMenu();
    void ScreenRefresh();
    void ShowPicture(Picture picture);

    ProgramObjects& program_;
    QWidget* menu_;
    ValueTables tables_;
    TExchange exchange_;
    TBatchDriver batch_;
    QLabel* KVR_Image;
    PanelBar* SBMonitor;
    std::string date_;
    std::string time_;
};

} // namespace kvr::app
