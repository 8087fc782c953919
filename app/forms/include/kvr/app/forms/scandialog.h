#pragma once

// The scan of the bus, opened by SCAN in the port setup dialog: which
// controllers answer on the line in use, at the stored serial settings. The
// scan starts as the dialog opens, over the addresses in its field (0-207 at
// first; START scans again); a progress bar shows the addresses done and the
// time left, and a table the controllers found (address, product, firmware,
// parameter key and hardware revisions, variant). CANCEL stops the scan
// once the request on the line has ended. SAVE ADDRESS makes the address of
// the chosen row the one in use: written to the setup file (PAddr), handed
// to the protocol server, and the panel's exchange starts again on it.
//
// Threads: GUI thread. While the scan has the line, the panel's exchange
// machine (timing thread) is held: the dialog asks for the hold, hears on the
// machine's thread that it has stopped between two requests, scans, and lets
// it go on (with a resync) when the scan ends, cancelled or not. The hold and
// the result of each of the scan's requests are handed to the GUI thread,
// where the scan takes the result and sends the next address.

#include "kvr/app/core/busscan.h"
#include "kvr/app/core/exchange.h"
#include "kvr/app/core/protocolapi.h"
#include "kvr/app/forms/dialogs.h"
#include "kvr/app/shell/guihandoff.h"

#include <QDialog>
#include <optional>
#include <vector>

class QLabel;
class QLineEdit;
class QProgressBar;
class QPushButton;
class QTableWidget;

namespace kvr::app {

struct ProgramObjects;

class TScanForm : public QDialog {
  public:
    TScanForm(ProgramObjects& program, ProtocolApi& protocol, TExchange& exchange);
    ~TScanForm() override;

    // SCAN of the port setup dialog: shows the dialog and starts a scan.
    void showAndScan();
    // START: a scan of the addresses in the field; a field that names no
    // address list says what is wrong and sends nothing.
    void startScan();
    // CANCEL: no more addresses are asked.
    void cancelScan();
    // SAVE ADDRESS: the chosen row's address becomes the address in use; the
    // dialog closes. The address in use chosen again changes nothing.
    void saveAddress();

    // The scan runs: waiting for the panel's exchange to stop, or asking.
    bool scanning() const { return phase_ != Phase::Idle; }
    // The controllers found by the last scan, in the order found.
    std::vector<int> foundAddresses() const;

  protected:
    void showEvent(QShowEvent* event) override;
    void hideEvent(QHideEvent* event) override;
    // Esc stops a running scan; otherwise it closes the dialog.
    void reject() override;

  private:
    enum class Phase { Idle, Holding, Scanning };

    void build();
    QPushButton* makeButton(const char* name, const char* key, QRect place);
    void send();
    void take(const protocol::Result& result);
    void moveOn(bool sent);
    void beginScan();
    void endScan();
    void addRow(const ScanFound& found);
    void showProgress();
    void showState();
    void setStatus(const std::string& text);
    std::optional<int> chosenAddress() const;

    ProgramObjects& program_;
    ProtocolApi& protocol_;
    TExchange& exchange_;
    ActiveFormReturn activeForm_;
    GuiHandOff handOff_;
    Phase phase_ = Phase::Idle;
    std::vector<int> addresses_;
    std::optional<TBusScan> scan_;
    std::size_t shown_ = 0; // rows of the table from the scan

    QLineEdit* LEAddresses;
    QPushButton* BStart;
    QLabel* LAddressInUse;
    QProgressBar* PBScan;
    QLabel* LStatus;
    QTableWidget* TFound;
    QPushButton* BSaveAddress;
    QPushButton* BCancel;
    QPushButton* BExit;
};

} // namespace kvr::app
