#include "kvr/app/forms/portsetup.h"

#include "dxlnk.h"
#include "kvr/app/shell/program.h"
#include "linedrvmonitor.h"

#include <QComboBox>
#include <QLabel>
#include <QPushButton>
#include <array>

namespace kvr::app {

namespace {

constexpr std::array<std::uint16_t, 5> BaudRates = {1200, 2400, 4800, 9600, 19200};
constexpr int BaudItemOther = 2;
constexpr int NoItem = -1;
constexpr int SmallestByteSize = 7;

int baudItemOf(std::uint16_t rate) {
    for (std::size_t i = 0; i < BaudRates.size(); ++i)
        if (BaudRates[i] == rate) return static_cast<int>(i);
    return BaudItemOther;
}

int itemInRange(int item, int count) {
    return item >= 0 && item < count ? item : NoItem;
}

} // namespace

void SetComParams(const TSPort& port) {
    _DXLNKSetComParams(port.com, port.baudRate, port.parity, port.byteSize, port.stopBits);
}

void ShowLineMonitor(const ProgramObjects& program, const QWidget& beside) {
    const TSetupFile* setup = program.SetupFile.get();
    const QRect frame = beside.frameGeometry();
    _ComShowMonitorBeside(setup ? setup->serial.com : 1, frame.left(), frame.top(), frame.width(),
                          frame.height());
}

PortItems itemsOf(const TSPort& port) {
    PortItems items;
    items.port = itemInRange(port.com - 1, 8);
    items.baudRate = baudItemOf(port.baudRate);
    items.parity = itemInRange(port.parity, 3);
    items.byteSize = itemInRange(port.byteSize - SmallestByteSize, 2);
    items.stopBits = port.stopBits == TwoStopBits ? 1 : 0;
    return items;
}

TSetupForm::TSetupForm(ProgramObjects& program, ComParamsCall setComParams)
    : program_(program), setComParams_(std::move(setComParams)) {
    setObjectName("SetupForm");
    setProperty("kvrForm", true);
    setWindowTitle("Setup");
    setWindowFlags(Qt::Dialog | Qt::MSWindowsFixedSizeDialogHint | Qt::CustomizeWindowHint |
                   Qt::WindowTitleHint);
    setFixedSize(264, 224);
    QFont font("MS Sans Serif");
    font.setPixelSize(11);
    setFont(font);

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
        const QWidget* over = activeForm_.previous();
        ShowLineMonitor(program_, over ? *over : *this);
    });
    PortSetupEval();
}

QComboBox* TSetupForm::makeBox(const char* name, const char* label, const QStringList& items,
                               int row) {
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
    PortSetupEval();
    activeForm_.shown(this);
    QDialog::showEvent(event);
}

void TSetupForm::hideEvent(QHideEvent* event) {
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
    baudItem_ = shown.baudRate;
    stopItem_ = shown.stopBits;
}

PortItems TSetupForm::items() const {
    return {CBPort->currentIndex(), CBBaudRate->currentIndex(), CBParity->currentIndex(),
            CBByteSize->currentIndex(), CBStopBits->currentIndex()};
}

// A box without an item stands for the stored value.
bool TSetupForm::unchanged(const TSPort& stored, const PortItems& now) const {
    return (now.port == NoItem || now.port + 1 == stored.com) && now.baudRate == baudItem_ &&
           (now.parity == NoItem || now.parity == stored.parity) &&
           (now.byteSize == NoItem || now.byteSize + SmallestByteSize == stored.byteSize) &&
           now.stopBits == stopItem_;
}

void TSetupForm::takeItems(TSPort& stored, const PortItems& now) {
    baudItem_ = now.baudRate;
    if (now.baudRate != NoItem)
        stored.baudRate = BaudRates.at(static_cast<std::size_t>(now.baudRate));
    stopItem_ = now.stopBits;
    if (now.stopBits != NoItem) stored.stopBits = now.stopBits == 1 ? TwoStopBits : OneStopBit;
    if (now.port != NoItem) stored.com = static_cast<std::uint8_t>(now.port + 1);
    if (now.parity != NoItem) stored.parity = static_cast<std::uint8_t>(now.parity);
    if (now.byteSize != NoItem)
        stored.byteSize = static_cast<std::uint8_t>(now.byteSize + SmallestByteSize);
}

void TSetupForm::BSaveClick() {
    TSetupFile& setup = *program_.SetupFile;
    const PortItems now = items();
    if (!unchanged(setup.serial, now)) {
        takeItems(setup.serial, now);
        if (!setup.save())
            program_.Messages->show("ATTENZIONE", "FILE NOT SAVED: " + setup.filePath(), false);
        setComParams_(setup.serial);
    }
    hide();
}

void TSetupForm::BExitClick() {
    PortSetupEval();
    hide();
}

} // namespace kvr::app
