/*
 * Scans a range of bus addresses for controllers and lets the user pick one as the network address
 * in use. A scan moves through the phases Idle, Holding, Scanning and back to Idle. startScan
 * parses the address field and asks the exchange to hold the line. Once the hold callback comes
 * back through handOff_, beginScan builds the scan with a timeout derived from the serial
 * settings, and send drives it. Each result is posted through handOff_ to take, which appends
 * newly found rows and calls moveOn to schedule the next request. endScan releases the line and
 * selects the row of the address in use; saveAddress stores the chosen address and switches the
 * exchange to it.
 */
#include "kvr/app/forms/scandialog.h"

#include "kvr/app/fields.h"
#include "kvr/app/setupfile.h"
#include "kvr/app/shell/program.h"
#include "kvr/app/texts.h"
#include "kvr/onscreen.h"

#include <QHeaderView>
#include <QHideEvent>
#include <QLabel>
#include <QLineEdit>
#include <QProgressBar>
#include <QPushButton>
#include <QTableWidget>
#include <QTimer>
#include <algorithm>

namespace kvr::app {

namespace {

// A request the server refused is sent again after this pause.
constexpr int RetryMs = 1;
// Default text of the address field; it is parsed by parseAddresses like any user entry.
constexpr const char* AllAddresses = "0-207";

QString latin1(const std::string& text) {
    return QString::fromLatin1(text.c_str());
}

// Header keys in table column order; they must stay in step with Columns and with the cells built
// in addRow.
const char* const ColumnKeys[] = {"SCAN_COL_ADDRESS", "SCAN_COL_PRODUCT",  "SCAN_COL_FIRMWARE",
                                  "SCAN_COL_KEY",     "SCAN_COL_HARDWARE", "SCAN_COL_VARIANT"};
constexpr int Columns = 6;

} // namespace

TScanForm::TScanForm(ProgramObjects& program, ProtocolApi& protocol, TExchange& exchange)
    : program_(program), protocol_(protocol), exchange_(exchange) {
    setObjectName("ScanForm");
    setProperty("kvrForm", true);
    setWindowTitle(latin1(text("SCAN_TITLE")));
    setWindowFlags(Qt::Dialog | Qt::MSWindowsFixedSizeDialogHint | Qt::CustomizeWindowHint |
                   Qt::WindowTitleHint);
    setWindowModality(Qt::ApplicationModal);
    setFixedSize(520, 352);
    onscreen::keepOnScreen(*this);
    QFont font("MS Sans Serif");
    font.setPixelSize(11);
    setFont(font);
    build();
    showState();
}

// A scan still running when the program ends gives the line back.
TScanForm::~TScanForm() {
    // Idle is the only phase without a hold on the line, so both Holding and Scanning release it.
    if (phase_ != Phase::Idle) exchange_.release();
}

QPushButton* TScanForm::makeButton(const char* name, const char* key, QRect place) {
    auto* button = new QPushButton(latin1(text(key)), this);
    button->setObjectName(name);
    button->setGeometry(place);
    button->setAutoDefault(false);
    return button;
}

void TScanForm::build() {
    auto* caption = new QLabel(latin1(text("SCAN_ADDRESSES")), this);
    caption->setObjectName("Label1");
    caption->setGeometry(12, 15, 76, 16);
    LEAddresses = new QLineEdit(AllAddresses, this);
    LEAddresses->setObjectName("LEAddresses");
    LEAddresses->setGeometry(92, 12, 160, 22);
    caption->setBuddy(LEAddresses);
    BStart = makeButton("BStart", "SCAN_START", {262, 10, 88, 26});
    LAddressInUse = new QLabel(this);
    LAddressInUse->setObjectName("LAddressInUse");
    LAddressInUse->setGeometry(360, 15, 148, 16);
    LAddressInUse->setAlignment(Qt::AlignRight | Qt::AlignVCenter);

    PBScan = new QProgressBar(this);
    PBScan->setObjectName("PBScan");
    PBScan->setGeometry(12, 46, 496, 20);
    PBScan->setTextVisible(true);
    LStatus = new QLabel(this);
    LStatus->setObjectName("LStatus");
    LStatus->setGeometry(12, 72, 496, 18);

    TFound = new QTableWidget(0, Columns, this);
    TFound->setObjectName("TFound");
    TFound->setGeometry(12, 96, 496, 208);
    QStringList headers;
    for (const char* key : ColumnKeys)
        headers << latin1(text(key));
    TFound->setHorizontalHeaderLabels(headers);
    TFound->verticalHeader()->hide();
    TFound->horizontalHeader()->setSectionResizeMode(QHeaderView::Stretch);
    TFound->setSelectionBehavior(QAbstractItemView::SelectRows);
    TFound->setSelectionMode(QAbstractItemView::SingleSelection);
    TFound->setEditTriggers(QAbstractItemView::NoEditTriggers);
    TFound->setTabKeyNavigation(false);

    BSaveAddress = makeButton("BSaveAddress", "SCAN_SAVE_ADDRESS", {12, 316, 132, 26});
    BCancel = makeButton("BCancel", "SCAN_CANCEL", {152, 316, 88, 26});
    BExit = makeButton("BExit", "SCAN_EXIT", {420, 316, 88, 26});
    setTabOrder(LEAddresses, BStart);
    setTabOrder(BStart, TFound);
    setTabOrder(TFound, BSaveAddress);
    setTabOrder(BSaveAddress, BCancel);
    setTabOrder(BCancel, BExit);

    connect(BStart, &QPushButton::clicked, this, [this] { startScan(); });
    connect(LEAddresses, &QLineEdit::returnPressed, this, [this] { startScan(); });
    connect(BCancel, &QPushButton::clicked, this, [this] { cancelScan(); });
    connect(BSaveAddress, &QPushButton::clicked, this, [this] { saveAddress(); });
    connect(BExit, &QPushButton::clicked, this, [this] { hide(); });
    connect(TFound, &QTableWidget::itemSelectionChanged, this, [this] { showState(); });
    connect(TFound, &QTableWidget::cellDoubleClicked, this, [this] { saveAddress(); });
}

void TScanForm::showAndScan() {
    show();
    raise();
    activateWindow();
    startScan();
}

void TScanForm::showEvent(QShowEvent* event) {
    LAddressInUse->setText(latin1(text("SCAN_ADDRESS_IN_USE") + ": " +
                                  std::to_string(program_.SetupFile->netAddress)));
    activeForm_.shown(this);
    QDialog::showEvent(event);
}

// A scan is not left running unseen: hiding cancels it, and it ends by
// itself once the request on the line has ended.
void TScanForm::hideEvent(QHideEvent* event) {
    // Hides caused by the program itself cancel the scan; spontaneous ones from the window system,
    // such as minimising, leave it running.
    if (!event->spontaneous()) cancelScan();
    activeForm_.hidden(this);
    QDialog::hideEvent(event);
}

// While a scan is in progress, Escape cancels it instead of closing the dialog; the dialog hides
// only when idle.
void TScanForm::reject() {
    if (scanning())
        cancelScan();
    else
        hide();
}

void TScanForm::startScan() {
    if (scanning()) return;
    // An invalid entry leaves the earlier results and phase untouched; the error code becomes a
    // message key by adding the ADDRESS_ prefix.
    const AddressList list = parseAddresses(LEAddresses->text().toStdString(), true, false);
    if (!list.error.empty()) {
        setStatus(LEAddresses->text().toStdString() + ": " + text("ADDRESS_" + list.error));
        return;
    }
    addresses_ = list.addresses;
    scan_.reset();
    shown_ = 0;
    TFound->setRowCount(0);
    phase_ = Phase::Holding;
    // The callback goes through handOff_, and by the time it runs the user may have cancelled, so
    // beginScan runs only if the phase is still Holding and the line is held.
    exchange_.hold([this] {
        handOff_.post([this] {
            if (phase_ == Phase::Holding && exchange_.held()) beginScan();
        });
    });
    setStatus(text("SCAN_WAITING_LINE"));
    showProgress();
    showState();
}

void TScanForm::cancelScan() {
    // There is no scan object yet while Holding, so cancelling only gives back the line.
    if (phase_ == Phase::Holding) {
        exchange_.release();
        phase_ = Phase::Idle;
        setStatus(text("SCAN_CANCELLED"));
        showState();
    } else if (phase_ == Phase::Scanning && !scan_->cancelled()) {
        scan_->cancel();
        setStatus(text("SCAN_CANCELLING"));
        if (scan_->finished()) endScan();
    }
}

void TScanForm::send() {
    // Timers set by moveOn can fire after the scan has returned to Idle; the phase check makes
    // them do nothing.
    if (phase_ == Phase::Scanning) moveOn(scan_->sendNext());
}

void TScanForm::take(const protocol::Result& result) {
    if (phase_ != Phase::Scanning) return;
    const bool sent = scan_->take(result);
    // shown_ counts the rows already in the table, so only entries found since the last result are
    // appended.
    for (; shown_ < scan_->found().size(); ++shown_)
        addRow(scan_->found()[shown_]);
    moveOn(sent);
}

// sent says whether the last request went out. A finished scan ends first. Otherwise a pause the
// scan asks for comes next, and an unsent request is retried after RetryMs. When a request was
// sent with no pause, nothing is scheduled here: the next step starts when its result reaches
// take.
void TScanForm::moveOn(bool sent) {
    showProgress();
    if (scan_->finished())
        endScan();
    else if (scan_->pause() > 0)
        QTimer::singleShot(static_cast<int>(scan_->pause()), this, [this] { send(); });
    else if (!sent)
        QTimer::singleShot(RetryMs, this, [this] { send(); });
}

void TScanForm::beginScan() {
    const TSPort& line = program_.SetupFile->serial;
    // The per-address timeout follows the current baud rate, parity, byte size and stop bits.
    const std::uint32_t timeoutMs =
        scanTimeoutMs(line.baudRate, line.parity, line.byteSize, line.stopBits);
    // emplace replaces any earlier scan. Each result is copied into the posted lambda, so take
    // runs through handOff_ rather than inside the protocol callback.
    scan_.emplace(protocol_, addresses_, timeoutMs, [this](const protocol::Result& result) {
        handOff_.post([this, result] { take(result); });
    });
    phase_ = Phase::Scanning;
    setStatus(text("SCAN_RUNNING"));
    if (program_.Log)
        program_.Log->line(formatText("SCAN OF THE BUS: %zu ADDRESSES, %u ms EACH AT MOST",
                                      addresses_.size(), timeoutMs));
    send();
}

// The panel polls again (resynchronised) whether the scan ran to its end or
// was cancelled. The address in use is chosen when it was found.
void TScanForm::endScan() {
    phase_ = Phase::Idle;
    exchange_.release();
    // For example, three found on a cancelled scan gives the SCAN_CANCELLED text, " - ", the
    // SCAN_FOUND text and ": 3".
    std::string status = formatText("%s: %zu", text("SCAN_FOUND").c_str(), scan_->found().size());
    if (scan_->cancelled()) status = text("SCAN_CANCELLED") + " - " + status;
    setStatus(status);
    if (program_.Log)
        program_.Log->line(formatText("SCAN OF THE BUS %s: %zu FOUND",
                                      scan_->cancelled() ? "CANCELLED" : "ENDED",
                                      scan_->found().size()));
    // Rows were added in the same order as scan_->found(), so an index into foundAddresses is also
    // a table row.
    const std::vector<int> found = foundAddresses();
    const auto inUse = std::find(found.begin(), found.end(), program_.SetupFile->netAddress);
    if (inUse != found.end()) TFound->selectRow(static_cast<int>(inUse - found.begin()));
    showState();
}

void TScanForm::addRow(const ScanFound& found) {
    const ControllerInfo c = describeController(found);
    const int row = TFound->rowCount();
    TFound->insertRow(row);
    const QString cells[Columns] = {
        QString::number(c.address), QString::number(c.product),
        latin1(c.firmware),         latin1(c.key),
        latin1(c.hardware),         QString(QChar::fromLatin1(c.variant))};
    for (int column = 0; column < Columns; ++column) {
        auto* item = new QTableWidgetItem(cells[column]);
        item->setTextAlignment(Qt::AlignCenter);
        TFound->setItem(row, column, item);
    }
}

void TScanForm::showProgress() {
    const auto total = static_cast<int>(addresses_.size());
    // The maximum is at least 1, because an empty address list would otherwise give a 0-to-0
    // range, which Qt shows as a busy indicator.
    PBScan->setRange(0, std::max(total, 1));
    if (!scan_) {
        PBScan->setValue(0);
        PBScan->setFormat(QString("0 / %1").arg(total));
        return;
    }
    PBScan->setValue(static_cast<int>(scan_->done()));
    // Rounds up to whole seconds: 1500 ms left shows 2 s, and 0 ms shows 0 s.
    const std::uint32_t secondsLeft = (scan_->timeLeftMs() + 999) / 1000;
    PBScan->setFormat(QString("%1 / %2 - %3 s").arg(scan_->done()).arg(total).arg(secondsLeft));
}

// Each button is there when it can do something.
void TScanForm::showState() {
    const bool idle = !scanning();
    BStart->setEnabled(idle);
    LEAddresses->setEnabled(idle);
    BCancel->setEnabled(!idle);
    BExit->setEnabled(idle);
    // Save needs a selected row that maps to a found address, so it stays disabled after a new
    // scan clears the table.
    BSaveAddress->setEnabled(idle && chosenAddress().has_value());
}

void TScanForm::setStatus(const std::string& status) {
    LStatus->setText(latin1(status));
}

// Uses the row of the first selected cell; with single whole-row selection, every selected cell
// shares that row.
std::optional<int> TScanForm::chosenAddress() const {
    const QList<QTableWidgetItem*> chosen = TFound->selectedItems();
    if (chosen.isEmpty()) return std::nullopt;
    const auto row = static_cast<std::size_t>(chosen.front()->row());
    const std::vector<int> found = foundAddresses();
    if (row >= found.size()) return std::nullopt;
    return found[row];
}

std::vector<int> TScanForm::foundAddresses() const {
    std::vector<int> addresses;
    if (scan_)
        for (const ScanFound& f : scan_->found())
            addresses.push_back(f.address);
    return addresses;
}

void TScanForm::saveAddress() {
    const std::optional<int> chosen = chosenAddress();
    // A double-click can arrive during a scan; it is ignored then.
    if (scanning() || !chosen) return;
    TSetupFile& setup = *program_.SetupFile;
    // Choosing the address already in use only closes the dialog, without saving, switching or
    // logging.
    if (*chosen != setup.netAddress) {
        // The stored field is 8-bit, so the found address is narrowed to std::uint8_t.
        setup.netAddress = static_cast<std::uint8_t>(*chosen);
        if (!setup.save())
            program_.Messages->show("ATTENZIONE", text("FILE_NOT_SAVED") + ": " + setup.filePath(),
                                    false);
        // The exchange switches even when the file could not be saved, so the session uses the new
        // address regardless.
        exchange_.switchController(setup.netAddress);
        if (program_.Log) program_.Log->line(formatText("NETWORK ADDRESS SET: %d", *chosen));
    }
    hide();
}

} // namespace kvr::app
