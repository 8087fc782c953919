#pragma once

// The port setup dialog: changes the serial settings while the program runs.
// SAVE writes changed settings to the setup file and hands them to the
// protocol server, which re-opens the port with them; EXIT leaves them alone.
// Every showing starts from the stored settings.
//
// Beside the Port box a line tells where the chosen COM number leads. Below
// it, a drop-down lists the serial devices present (refreshed once a second
// while the dialog is shown): SAVE with a device chosen binds the COM number
// to it (the link <program directory>/dev/COMn) and re-opens the port, also
// when no setting changed. With LINEDRV_DEVICE_DIR set, the binding is fixed
// from outside and the drop-down is disabled.
//
// The drop-down boxes are pick-only: a setting can only take the value of one
// of its items, and a box that shows no item (a stored parity of mark or
// space, a byte size other than 7 or 8) keeps the stored value.
//
// SCAN opens the scan of the bus on the port in use (scandialog.h).
//
// Threads: GUI thread only.

#include "kvr/app/core/serialdevices.h"
#include "kvr/app/forms/dialogs.h"
#include "kvr/app/setupfile.h"

#include <QDialog>
#include <QTimer>
#include <cstdint>
#include <functional>

class QComboBox;
class QLabel;
class QLineEdit;
class QPushButton;

namespace kvr::app {

struct ProgramObjects;
class TScanForm;

// Hands new serial settings to the protocol server.
using ComParamsCall = std::function<void(const TSPort&)>;
// The protocol server's _DXLNKSetComParams.
void SetComParams(const TSPort& port);

// Opens the serial traffic monitor of the serial line library on the port in
// use (the COM number of the stored settings) beside the window given (or
// where the last monitor was closed), or brings it to the front.
void ShowLineMonitor(const ProgramObjects& program, const QWidget& beside);

// The items the boxes show for stored settings, and the stored settings that
// items give; -1 is "no item".
struct PortItems {
    int port = -1;
    int baudRate = -1;
    int parity = -1;
    int byteSize = -1;
    int stopBits = -1;

    bool operator==(const PortItems&) const = default;
};
PortItems itemsOf(const TSPort& port);

class TSetupForm : public QDialog {
  public:
    // devices: the serial devices to offer (the program's catalogue unless a
    // test gives its own).
    TSetupForm(ProgramObjects& program, ComParamsCall setComParams = SetComParams,
               const DeviceCatalogue* devices = nullptr);

    void PortSetupEval();
    PortItems items() const;
    // EXIT: the boxes back to the stored settings, the dialog hidden; also
    // when the user panel that opened it closes.
    void BExitClick();
    // Reads the catalogue again and shows where the chosen COM number leads.
    void refreshDevices();
    // The scan of the bus that SCAN opens; without one SCAN is disabled.
    void setScanForm(TScanForm* scan);

  protected:
    void showEvent(QShowEvent* event) override;
    void hideEvent(QHideEvent* event) override;

  private:
    QComboBox* makeBox(const char* name, const char* label, const QStringList& items, int row);
    QPushButton* makeButton(const char* name, const QString& caption, int x);
    bool unchanged(const TSPort& stored, const PortItems& now) const;
    void takeItems(TSPort& stored, const PortItems& now);
    void BSaveClick();
    void makeDeviceRows();
    void fillDevices(const std::vector<SerialDevice>& devices);
    std::optional<SerialDevice> chosenDevice() const;
    int chosenPort() const;
    void showRoute();
    bool bindChosenDevice();
    // The gateway row under the adapter's: host, port and kind. A host typed
    // there binds the COM number to that gateway on SAVE instead of a device.
    void makeGatewayRow();
    bool gatewayTyped() const;
    std::string gatewayTarget() const;

    ProgramObjects& program_;
    ActiveFormReturn activeForm_;
    ComParamsCall setComParams_;
    QComboBox* CBPort;
    QComboBox* CBBaudRate;
    QComboBox* CBParity;
    QComboBox* CBByteSize;
    QComboBox* CBStopBits;
    QPushButton* BSave;
    QPushButton* BExit;
    QPushButton* BMonitor;
    QPushButton* BScan;
    TScanForm* scanForm_ = nullptr;
    QLabel* LComRoute;
    QComboBox* CBDevice;
    QLabel* LDeviceNote;
    QLineEdit* EGatewayHost;
    QLineEdit* EGatewayPort;
    QComboBox* CBGatewayKind;
    const DeviceCatalogue& devices_;
    std::vector<SerialDevice> shownDevices_;
    std::string deviceDir_; // LINEDRV_DEVICE_DIR, read at each showing
    QTimer refresh_;
    int baudItem_ = 0;
    int stopItem_ = 0;
};

} // namespace kvr::app
