/*
 * The serial port setup dialog. On the left are five boxes: COM number, baud rate, parity, byte
 * size and stop bits. On the right, a column can bind the COM number to a listed serial adapter or
 * to a network gateway. Below are SAVE, EXIT, MONITOR and SCAN. PortSetupEval fills the boxes from
 * the setup file when the dialog is made, on each show and on EXIT. While the dialog is shown, a
 * one-second timer refreshes the device list and the route note. SAVE first binds a chosen device
 * or gateway, then stores any changed settings and applies them through the given call.
 */
#include "kvr/app/forms/portsetup.h"

#include "dxlnk.h"
#include "kvr/app/forms/scandialog.h"
#include "kvr/app/shell/program.h"
#include "kvr/app/shell/serialcatalogue.h"
#include "kvr/app/texts.h"
#include "kvr/onscreen.h"
#include "linedrvmonitor.h"

#include <QAbstractItemView>
#include <QComboBox>
#include <QIntValidator>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <array>

namespace kvr::app {

namespace {

constexpr std::array<std::uint16_t, 5> BaudRates = {1200, 2400, 4800, 9600, 19200};
constexpr int BaudItemOther = 2;
// The combo box index for "no current item", both when set and when read back.
constexpr int NoItem = -1;
// Byte size item 0 stands for 7 bits and item 1 for 8.
constexpr int SmallestByteSize = 7;

// The rate's position in BaudRates, e.g. 9600 gives 3; a rate not in the list gives BaudItemOther.
int baudItemOf(std::uint16_t rate) {
    for (std::size_t i = 0; i < BaudRates.size(); ++i)
        if (BaudRates[i] == rate) return static_cast<int>(i);
    return BaudItemOther;
}

// An index outside 0 to count - 1 gives NoItem, so its box shows no item.
int itemInRange(int item, int count) {
    return item >= 0 && item < count ? item : NoItem;
}

// The right-hand column, beside the boxes and above SCAN: where a COM number
// leads (four lines), the adapter list, the gateway row under it and a note
// on the adapter or gateway chosen (four lines).
constexpr int DeviceColumnX = 264;
constexpr int DeviceColumnWidth = 360;
constexpr int RouteTop = 10;
constexpr int NoteHeight = 52;
// The column from the top: notes at 10 to 62, adapter caption at 64, list at 78, gateway row at
// 104 and device note at 130 to 182, above the buttons at 186.
constexpr int AdapterCaptionTop = RouteTop + NoteHeight + 2;
constexpr int AdapterTop = AdapterCaptionTop + 14;
constexpr int GatewayRowTop = AdapterTop + 26;
constexpr int DeviceNoteTop = GatewayRowTop + 26;
constexpr int DialogHeight = 224;
constexpr int RefreshMs = 1000;

// A Latin-1 text for a label that wraps long paths after their slashes.
QString wrappingText(const std::string& text) {
    QString shown = QString::fromLatin1(text.c_str());
    // A zero-width space after each slash gives word wrap a place to break long paths.
    shown.replace('/', QStringLiteral("/\u200B"));
    return shown;
}

// Notes can be selected with the mouse, so their paths can be copied.
QLabel* makeNote(QWidget* parent, const char* name, int top, int height) {
    auto* label = new QLabel(parent);
    label->setObjectName(name);
    label->setGeometry(DeviceColumnX, top, DeviceColumnWidth, height);
    label->setWordWrap(true);
    label->setAlignment(Qt::AlignLeft | Qt::AlignTop);
    label->setTextInteractionFlags(Qt::TextSelectableByMouse);
    return label;
}

} // namespace

void SetComParams(const TSPort& port) {
    _DXLNKSetComParams(port.com, port.baudRate, port.parity, port.byteSize, port.stopBits);
}

// With no setup file the monitor is for COM 1; it is placed beside the frame of the given widget.
void ShowLineMonitor(const ProgramObjects& program, const QWidget& beside) {
    const TSetupFile* setup = program.SetupFile.get();
    const QRect frame = beside.frameGeometry();
    _ComShowMonitorBeside(setup ? setup->serial.com : 1, frame.left(), frame.top(), frame.width(),
                          frame.height());
}

// Stored settings to box items, e.g. COM 3 with 8 data bits gives port 2 and byte size 1; stop
// bits give item 1 only for TwoStopBits and 0 otherwise.
PortItems itemsOf(const TSPort& port) {
    PortItems items;
    items.port = itemInRange(port.com - 1, 8);
    items.baudRate = baudItemOf(port.baudRate);
    items.parity = itemInRange(port.parity, 3);
    items.byteSize = itemInRange(port.byteSize - SmallestByteSize, 2);
    items.stopBits = port.stopBits == TwoStopBits ? 1 : 0;
    return items;
}

TSetupForm::TSetupForm(ProgramObjects& program, ComParamsCall setComParams,
                       const DeviceCatalogue* devices)
    : program_(program), setComParams_(std::move(setComParams)),
      devices_(devices ? *devices : ProgramCatalogue()) {
    setObjectName("SetupForm");
    setProperty("kvrForm", true);
    setWindowTitle("Setup");
    setWindowFlags(Qt::Dialog | Qt::MSWindowsFixedSizeDialogHint | Qt::CustomizeWindowHint |
                   Qt::WindowTitleHint);
    // 264 + 360 + 16 = 640 pixels wide, 224 high.
    setFixedSize(DeviceColumnX + DeviceColumnWidth + 16, DialogHeight);
    onscreen::keepOnScreen(*this);
    QFont font("MS Sans Serif");
    font.setPixelSize(11);
    setFont(font);

    // Boxes in rows 0 to 4, each 34 pixels below the last (see makeBox).
    CBPort = makeBox("CBPort", "Port",
                     {"Com1", "Com2", "Com3", "Com4", "Com5", "Com6", "Com7", "Com8"}, 0);
    CBBaudRate = makeBox("CBBaudRate", "Baud Rate", {"1200", "2400", "4800", "9600", "19200"}, 1);
    CBParity = makeBox("CBParity", "Parity", {"NO PARITY", "ODD", "EVEN"}, 2);
    CBByteSize = makeBox("CBByteSize", "Byte Size", {"7", "8"}, 3);
    CBStopBits = makeBox("CBStopBits", "Stop Bits", {"1", "2"}, 4);
    BSave = makeButton("BSave", "SAVE", 8);
    BExit = makeButton("BExit", "EXIT", 92);
    BMonitor = makeButton("BMonitor", "MONITOR", 176);
    connect(BSave, &QPushButton::clicked, this, [this] { BSaveClick(); });
    connect(BExit, &QPushButton::clicked, this, [this] { BExitClick(); });
    // Beside the form the dialog was opened over: the user panel.
    connect(BMonitor, &QPushButton::clicked, this, [this] {
        // The monitor opens beside the form that was active before the dialog, or beside the
        // dialog if there was none.
        const QWidget* over = activeForm_.previous();
        ShowLineMonitor(program_, over ? *over : *this);
    });
    makeDeviceRows();
    makeGatewayRow();
    BScan = makeButton("BScan", QString::fromLatin1(text("SCAN_BUTTON").c_str()), DeviceColumnX);
    // SCAN stays disabled until setScanForm provides a scan dialog.
    BScan->setEnabled(false);
    connect(BScan, &QPushButton::clicked, this, [this] {
        if (scanForm_) scanForm_->showAndScan();
    });
    // Down the boxes, the adapter and the gateway beside them, then the
    // buttons from the left.
    setTabOrder(CBStopBits, CBDevice);
    setTabOrder(CBDevice, EGatewayHost);
    setTabOrder(EGatewayHost, EGatewayPort);
    setTabOrder(EGatewayPort, CBGatewayKind);
    setTabOrder(CBGatewayKind, BSave);
    setTabOrder(BSave, BExit);
    setTabOrder(BExit, BMonitor);
    setTabOrder(BMonitor, BScan);
    // Needs program_.SetupFile, which PortSetupEval reads through.
    PortSetupEval();
}

void TSetupForm::setScanForm(TScanForm* scan) {
    scanForm_ = scan;
    BScan->setEnabled(scan != nullptr);
}

void TSetupForm::makeDeviceRows() {
    LComRoute = makeNote(this, "LComRoute", RouteTop, NoteHeight);
    auto* caption = new QLabel(QString::fromLatin1(text("SETUP_ADAPTER").c_str()), this);
    caption->setObjectName("Label6");
    caption->setGeometry(DeviceColumnX, AdapterCaptionTop, DeviceColumnWidth, 14);
    CBDevice = new QComboBox(this);
    CBDevice->setObjectName("CBDevice");
    CBDevice->setGeometry(DeviceColumnX, AdapterTop, DeviceColumnWidth, 22);
    LDeviceNote = makeNote(this, "LDeviceNote", DeviceNoteTop, NoteHeight);
    // The route note follows every change of port or device.
    connect(CBPort, &QComboBox::currentIndexChanged, this, [this] { showRoute(); });
    connect(CBDevice, &QComboBox::currentIndexChanged, this, [this] { showRoute(); });
    refresh_.setInterval(RefreshMs);
    connect(&refresh_, &QTimer::timeout, this, [this] { refreshDevices(); });
}

// One row across the column: the caption, the host, the port and the kind.
void TSetupForm::makeGatewayRow() {
    const int top = GatewayRowTop;
    auto* caption = new QLabel(QString::fromLatin1(text("SETUP_GATEWAY").c_str()), this);
    caption->setObjectName("LGateway");
    caption->setGeometry(DeviceColumnX, top + 3, 52, 16);
    EGatewayHost = new QLineEdit(this);
    EGatewayHost->setObjectName("EGatewayHost");
    EGatewayHost->setGeometry(DeviceColumnX + 54, top, 148, 22);
    EGatewayHost->setMaxLength(253);
    EGatewayPort = new QLineEdit(this);
    EGatewayPort->setObjectName("EGatewayPort");
    EGatewayPort->setGeometry(DeviceColumnX + 206, top, 46, 22);
    // Only port numbers 1 to 65535 can be typed.
    EGatewayPort->setValidator(new QIntValidator(1, 65535, EGatewayPort));
    CBGatewayKind = new QComboBox(this);
    CBGatewayKind->setObjectName("CBGatewayKind");
    // Item 1 makes gatewayTarget use the raw TCP scheme; any other item uses RFC 2217.
    CBGatewayKind->addItems({"RFC 2217", "TCP (RAW)"});
    CBGatewayKind->setGeometry(DeviceColumnX + 256, top, DeviceColumnWidth - 256, 22);
    for (QLineEdit* edit : {EGatewayHost, EGatewayPort})
        connect(edit, &QLineEdit::textChanged, this, [this] { showRoute(); });
    connect(CBGatewayKind, &QComboBox::currentIndexChanged, this, [this] { showRoute(); });
}

bool TSetupForm::gatewayTyped() const {
    // A gateway counts only when the host field is enabled and not blank; the port is checked
    // later, when SAVE parses the target.
    return EGatewayHost->isEnabled() && !EGatewayHost->text().trimmed().isEmpty();
}

std::string TSetupForm::gatewayTarget() const {
    const bool raw = CBGatewayKind->currentIndex() == 1;
    QString host = EGatewayHost->text().trimmed();
    // A host holding a colon, such as an IPv6 literal, is put in brackets unless it already starts
    // with one, so that the port after the last colon stays separate.
    if (host.contains(':') && !host.startsWith('[')) host = '[' + host + ']';
    return (raw ? "tcp://" : "rfc2217://") + host.toLatin1().toStdString() + ":" +
           EGatewayPort->text().trimmed().toLatin1().toStdString();
}

QComboBox* TSetupForm::makeBox(const char* name, const char* label, const QStringList& items,
                               int row) {
    // Row r sits at 14 + 34r; captions are named Label1 to Label5.
    const int top = 14 + row * 34;
    auto* caption = new QLabel(label, this);
    caption->setObjectName(QString("Label%1").arg(row + 1));
    caption->setGeometry(20, top + 3, 84, 16);
    auto* box = new QComboBox(this);
    box->setObjectName(name);
    box->setEditable(false);
    box->addItems(items);
    box->setGeometry(112, top, 132, 22);
    return box;
}

QPushButton* TSetupForm::makeButton(const char* name, const QString& caption, int x) {
    auto* button = new QPushButton(caption, this);
    button->setObjectName(name);
    button->setGeometry(x, 186, 80, 26);
    return button;
}

void TSetupForm::showEvent(QShowEvent* event) {
    // Each show reloads the boxes from the setup file, dropping edits left from a previous
    // opening, then lists the devices and starts the refresh.
    PortSetupEval();
    refreshDevices();
    refresh_.start();
    activeForm_.shown(this);
    QDialog::showEvent(event);
}

void TSetupForm::hideEvent(QHideEvent* event) {
    // No refreshing while hidden.
    refresh_.stop();
    activeForm_.hidden(this);
    QDialog::hideEvent(event);
}

void TSetupForm::PortSetupEval() {
    const PortItems shown = itemsOf(program_.SetupFile->serial);
    CBPort->setCurrentIndex(shown.port);
    CBBaudRate->setCurrentIndex(shown.baudRate);
    CBParity->setCurrentIndex(shown.parity);
    CBByteSize->setCurrentIndex(shown.byteSize);
    CBStopBits->setCurrentIndex(shown.stopBits);
    // The baud and stop items shown are kept so that unchanged() compares against what was shown:
    // a stored rate not in the list shows as item 2, and comparing with the stored rate instead
    // would count it as changed.
    baudItem_ = shown.baudRate;
    stopItem_ = shown.stopBits;
    // When the environment fixes a device directory, the adapter list and gateway fields are
    // disabled and the note names that directory.
    deviceDir_ = deviceDirFromEnvironment();
    CBDevice->setEnabled(deviceDir_.empty());
    // Item 0 (keep the binding) and empty gateway fields, so each show starts with no new binding.
    CBDevice->setCurrentIndex(0);
    for (QLineEdit* edit : {EGatewayHost, EGatewayPort}) {
        edit->clear();
        edit->setEnabled(deviceDir_.empty());
    }
    CBGatewayKind->setEnabled(deviceDir_.empty());
    showRoute();
}

void TSetupForm::refreshDevices() {
    std::vector<SerialDevice> found = devices_.devices();
    // The list is rebuilt only when the devices differ or the box is still empty, so the
    // once-a-second refresh leaves an unchanged list alone.
    if (found != shownDevices_ || CBDevice->count() == 0) fillDevices(found);
    shownDevices_ = std::move(found);
    showRoute();
}

// The device chosen stays chosen while it is there.
void TSetupForm::fillDevices(const std::vector<SerialDevice>& devices) {
    const QString chosen = CBDevice->currentData().toString();
    // Signals stay blocked while the list is rebuilt; refreshDevices updates the route note
    // afterwards.
    const QSignalBlocker quiet(CBDevice);
    CBDevice->clear();
    // Item 0, with empty data, keeps the current binding.
    CBDevice->addItem(QString::fromLatin1(text("SETUP_KEEP_BINDING").c_str()), QString());
    for (const SerialDevice& d : devices)
        CBDevice->addItem(QString::fromLatin1(deviceItem(d, probeDevice(d.node)).c_str()),
                          QString::fromLatin1(d.node.c_str()));
    // When the chosen node is gone, findData gives -1 and the list falls back to item 0.
    CBDevice->setCurrentIndex(std::max(0, CBDevice->findData(chosen)));
    // The popup is at least as wide as its widest entry.
    CBDevice->view()->setMinimumWidth(CBDevice->view()->sizeHintForColumn(0) + 8);
}

std::optional<SerialDevice> TSetupForm::chosenDevice() const {
    // Items are offset by one for the keep entry; item 0 or a disabled list gives no device.
    const int item = CBDevice->currentIndex() - 1;
    if (!CBDevice->isEnabled() || item < 0 || item >= static_cast<int>(shownDevices_.size()))
        return std::nullopt;
    return shownDevices_[static_cast<std::size_t>(item)];
}

int TSetupForm::chosenPort() const {
    const int item = CBPort->currentIndex();
    // With no port item chosen, the stored COM number is used.
    return item == NoItem ? program_.SetupFile->serial.com : item + 1;
}

void TSetupForm::showRoute() {
    const int port = chosenPort();
    LComRoute->setText(
        wrappingText(routeText(routeOf(port, deviceDir_, program_.ProgramDir, shownDevices_))));
    std::string note;
    // One note only: the fixed directory first, then a typed gateway, then a chosen device; with
    // none of these the note is empty.
    if (!deviceDir_.empty()) {
        note = text("COM_FIXED_OUTSIDE") + ": " + deviceDir_;
    } else if (gatewayTyped()) {
        note = comName(port) + " -> " + gatewayTarget();
    } else if (const std::optional<SerialDevice> device = chosenDevice()) {
        note = comName(port) + " -> " + bindTarget(*device);
        const DeviceAccess access = probeDevice(device->node);
        // The port's cause text is added only when the device cannot be opened for lack of
        // permission.
        if (access.cause == PortCause::NoPermission)
            note += "\n" + portCauseText(port, access.cause, access.group);
    }
    LDeviceNote->setText(wrappingText(note));
}

// False, after telling the operator why, when the link could not be made.
bool TSetupForm::bindChosenDevice() {
    // A typed gateway takes precedence over a chosen device; a target that does not parse is
    // reported and nothing is bound.
    if (gatewayTyped()) {
        const std::string target = gatewayTarget();
        if (!parseGateway(target)) {
            program_.Messages->show("ATTENZIONE", gatewayFaultText(target, gatewayFault(target)),
                                    false);
            return false;
        }
        const std::string failure = bindCom(program_.ProgramDir, chosenPort(), target);
        if (failure.empty()) return true;
        program_.Messages->show("ATTENZIONE", failure, false);
        return false;
    }
    const std::optional<SerialDevice> device = chosenDevice();
    // With neither a gateway nor a device chosen there is nothing to bind, which counts as
    // success.
    if (!device) return true;
    const std::string failure = bindCom(program_.ProgramDir, chosenPort(), bindTarget(*device));
    if (failure.empty()) return true;
    program_.Messages->show("ATTENZIONE", failure, false);
    return false;
}

PortItems TSetupForm::items() const {
    return {CBPort->currentIndex(), CBBaudRate->currentIndex(), CBParity->currentIndex(),
            CBByteSize->currentIndex(), CBStopBits->currentIndex()};
}

// A box without an item stands for the stored value.
bool TSetupForm::unchanged(const TSPort& stored, const PortItems& now) const {
    // A port, parity or byte size box with no item counts as unchanged; baud rate and stop bits
    // are compared with the items last shown or saved.
    return (now.port == NoItem || now.port + 1 == stored.com) && now.baudRate == baudItem_ &&
           (now.parity == NoItem || now.parity == stored.parity) &&
           (now.byteSize == NoItem || now.byteSize + SmallestByteSize == stored.byteSize) &&
           now.stopBits == stopItem_;
}

void TSetupForm::takeItems(TSPort& stored, const PortItems& now) {
    // The remembered items follow what is saved, so the next comparison is made against it.
    baudItem_ = now.baudRate;
    if (now.baudRate != NoItem)
        stored.baudRate = BaudRates.at(static_cast<std::size_t>(now.baudRate));
    stopItem_ = now.stopBits;
    // Stop bits item 1 means two stop bits, item 0 one.
    if (now.stopBits != NoItem) stored.stopBits = now.stopBits == 1 ? TwoStopBits : OneStopBit;
    if (now.port != NoItem) stored.com = static_cast<std::uint8_t>(now.port + 1);
    if (now.parity != NoItem) stored.parity = static_cast<std::uint8_t>(now.parity);
    if (now.byteSize != NoItem)
        stored.byteSize = static_cast<std::uint8_t>(now.byteSize + SmallestByteSize);
}

// A device chosen is bound first; the port is then re-opened, also when no
// setting changed. A binding that fails leaves everything as it was and the
// dialog open.
void TSetupForm::BSaveClick() {
    TSetupFile& setup = *program_.SetupFile;
    const PortItems now = items();
    // Read before binding: a new binding needs the port re-opened even when no setting changed.
    const bool rebind = chosenDevice().has_value() || gatewayTyped();
    if (!bindChosenDevice()) return;
    if (!unchanged(setup.serial, now)) {
        takeItems(setup.serial, now);
        // If saving the file fails, the operator is told the file's path, yet the settings are
        // still applied and the dialog closes.
        if (!setup.save())
            program_.Messages->show("ATTENZIONE", text("FILE_NOT_SAVED") + ": " + setup.filePath(),
                                    false);
        setComParams_(setup.serial);
    } else if (rebind) {
        setComParams_(setup.serial);
    }
    hide();
}

void TSetupForm::BExitClick() {
    // EXIT drops the edits by reloading the boxes from the setup file before hiding.
    PortSetupEval();
    hide();
}

} // namespace kvr::app
