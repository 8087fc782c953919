/*
 * Builds and runs the monitor window and its table of texts. Each text has an English default that
 * a client can replace by name through setMonitorText, and monitorText reads the replacement or
 * the default at the time of each call. The constructor lays out the hex view above a bottom panel
 * and selects a port; portChanged points the hex view at that port's slot and redraws it. Once
 * startDisplay has run, the refresh thread drives UpdateDisplay, which draws new cells and
 * refreshes the caption, counters and queue indicators. Closing stops that thread before the form
 * goes.
 */
#include "kvr/serial/porttable.h"
#include "unitcom.h"

#include <QCloseEvent>
#include <QComboBox>
#include <QGridLayout>
#include <QGuiApplication>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QMessageBox>
#include <QPushButton>
#include <QSignalBlocker>
#include <QVBoxLayout>
#include <algorithm>
#include <cstdio>
#include <cstring>
#include <utility>

namespace kvr::serial::monitor {

namespace {

// Start size in cells: 36 columns of 15 pixels give a 540 pixel wide view, and 16 rows give a 240
// pixel high one above the panel.
constexpr int StartColumns = 36;
constexpr int StartRows = 16;

// Name and English text of each text, in the order of Text.
struct NamedText {
    const char* name;
    const char* english;
};
// Indexed by Text's value, so the order here must match the enum; the names are what
// setMonitorText matches.
constexpr std::array<NamedText, static_cast<std::size_t>(Text::Count)> Texts = {{
    {"CLOSED_CAPTION", "SERIAL MONITOR"},
    {"CLOSED", "Serial traffic monitor closed."},
    {"NO_PORT", "no port"},
    {"RESET", "Reset"},
    {"PAUSE", "Pause"},
    {"RESUME", "Resume"},
    {"NOT_OPEN", "Port not open"},
    {"LOST", "Port not open: the device is gone"},
    {"BYTES_READ", "Bytes read"},
    {"BYTES_WRITTEN", "Bytes written"},
    {"IN_QUEUE", "In queue"},
    {"OUT_QUEUE", "Out queue"},
    {"RX_OVERFLOWS", "Rx overflows"},
    {"TX_FULL", "Tx full"},
    {"PARITY_ERRORS", "Parity errors"},
    {"FRAMING_ERRORS", "Framing errors"},
    {"OVERRUN_ERRORS", "Overrun errors"},
    {"BREAKS", "Breaks"},
}};

// The client's texts; GUI thread only.
std::array<QString, Texts.size()>& givenTexts() {
    // A null entry means the client set nothing, and monitorText then falls back to the English
    // text.
    static std::array<QString, Texts.size()> given;
    return given;
}

const QColor QueueBusy(0x00, 0xFF, 0x00);
const QColor QueueEmpty(0x80, 0x80, 0x80);

// Colours the background through the Window role, which shows only because makeIndicator turns on
// autoFillBackground; lit while the queue holds bytes.
void colourIndicator(QLabel* indicator, bool busy) {
    QPalette palette = indicator->palette();
    palette.setColor(QPalette::Window, busy ? QueueBusy : QueueEmpty);
    indicator->setPalette(palette);
}

QLabel* makeIndicator(const char* text, QWidget* parent) {
    auto* indicator = new QLabel(QString::fromLatin1(text), parent);
    indicator->setAlignment(Qt::AlignCenter);
    indicator->setAutoFillBackground(true);
    indicator->setFrameStyle(QFrame::Panel | QFrame::Sunken);
    // Sized from the wider caption "OUT" plus 16 pixels, so both indicators come out equally wide.
    indicator->setMinimumWidth(indicator->fontMetrics().horizontalAdvance(QStringLiteral("OUT")) +
                               16);
    colourIndicator(indicator, false);
    return indicator;
}

QLabel* makeCounter(QWidget* parent) {
    auto* label = new QLabel(QStringLiteral("0"), parent);
    label->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
    label->setFrameStyle(QFrame::Panel | QFrame::Sunken);
    // Wide enough for the longest int32 text, so a growing counter never widens the panel.
    label->setMinimumWidth(label->fontMetrics().horizontalAdvance(QStringLiteral("-2147483648")) +
                           8);
    return label;
}

// Without a display nobody could answer the box, so its text goes to the
// error stream instead.
void showClosedNotice() {
    const QString caption = monitorText(Text::ClosedCaption);
    const QString text = monitorText(Text::Closed);
    if (QGuiApplication::platformName() == QLatin1String("offscreen")) {
        std::fprintf(stderr, "%s: %s\n", caption.toLocal8Bit().constData(),
                     text.toLocal8Bit().constData());
        return;
    }
    // Modeless and deleting itself, so closing the monitor does not wait for the box to be
    // answered.
    auto* box = new QMessageBox(QMessageBox::Information, caption, text, QMessageBox::Ok);
    box->setAttribute(Qt::WA_DeleteOnClose);
    box->setWindowFlag(Qt::WindowStaysOnTopHint);
    box->setModal(false);
    box->show();
}

// The ten counters in the order of the labels.
std::array<std::int32_t, CounterCount> counterValues(const PortCounters& c) {
    // Must follow the caption order from Text::BytesRead on, since UpdateDisplay writes value i
    // into the label captioned by counterCaption(i).
    return {c.BytesRead, c.BytesWritten, c.InQueue,       c.OutQueue,      c.RxOverflows,
            c.TxFulls,   c.ParityErrors, c.FramingErrors, c.OverrunErrors, c.Breaks};
}

} // namespace

// These point at the English defaults, never at a text the client set.
const char* const TComForm::NotOpenCaption = Texts[static_cast<std::size_t>(Text::NotOpen)].english;
const char* const TComForm::LostCaption = Texts[static_cast<std::size_t>(Text::Lost)].english;

QString monitorText(Text text) {
    const auto i = static_cast<std::size_t>(text);
    const QString& given = givenTexts()[i];
    return given.isNull() ? QString::fromLatin1(Texts[i].english) : given;
}

QString counterCaption(int counter) {
    // Counters map onto the texts after BytesRead: counter 3 gives Text::OutQueue, "Out queue"
    // unless replaced.
    return monitorText(static_cast<Text>(static_cast<int>(Text::BytesRead) + counter));
}

// Linear, case-sensitive search of the names; a later call for the same name replaces the earlier
// text. A null name or text, or an unknown name, changes nothing and gives false. Widgets already
// built keep their captions; only texts read per call, such as the not-open window title, pick up
// the change.
bool setMonitorText(const char* name, const char* text) {
    if (!name || !text) return false;
    for (std::size_t i = 0; i < Texts.size(); ++i) {
        if (std::strcmp(Texts[i].name, name) != 0) continue;
        givenTexts()[i] = QString::fromLatin1(text);
        return true;
    }
    return false;
}

TComForm::TComForm(std::int16_t port) : hexView_(new EHexComBox(this)) {
    setAttribute(Qt::WA_DeleteOnClose);
    panel_ = buildPanel();
    // The minimum keeps the whole panel plus three cell rows of hex view.
    setMinimumSize(panel_->minimumSizeHint().width(), panel_->sizeHint().height() + 3 * CellSize);
    resize(std::max(StartColumns * CellSize, panel_->sizeHint().width()),
           StartRows * CellSize + panel_->sizeHint().height());
    // Done last, because portChanged needs the selector and the hex view built above.
    selectPort(port);
}

TComForm::~TComForm() = default;

void TComForm::startDisplay() {
    // Each is created only once, so a second call keeps the thread that is already running.
    if (!display_) display_ = std::make_unique<EDisplayThread>(*this);
    if (!watch_) watch_ = std::make_unique<QueueWatch>();
}

QWidget* TComForm::buildPanel() {
    auto* panel = new QWidget(this);
    auto* layout = new QVBoxLayout(panel);
    layout->setContentsMargins(6, 6, 6, 6);
    layout->addWidget(buildCommandRow());
    layout->addWidget(buildCounterGrid());
    return panel;
}

QWidget* TComForm::buildCommandRow() {
    auto* row = new QWidget(this);
    auto* layout = new QHBoxLayout(row);
    layout->setContentsMargins(0, 0, 0, 0);
    selector_ = new QComboBox(row);
    selector_->addItem(monitorText(Text::NoPort));
    // Item n is COMn, so a selector index equals the port number and item 0 stands for no port.
    for (int port = 1; port < SelectorItems; ++port)
        selector_->addItem(QStringLiteral("COM%1").arg(port));
    connect(selector_, &QComboBox::currentIndexChanged, this,
            [this](int index) { portChanged(index); });
    layout->addWidget(selector_);
    // Pairs each button's text with the member that its click calls.
    const std::array<std::pair<Text, void (TComForm::*)()>, 3> commands = {
        {{Text::Reset, &TComForm::resetStatistics},
         {Text::Pause, &TComForm::pause},
         {Text::Resume, &TComForm::resume}}};
    for (const auto& [text, command] : commands) {
        auto* button = new QPushButton(monitorText(text), row);
        connect(button, &QPushButton::clicked, this, command);
        layout->addWidget(button);
    }
    layout->addStretch();
    inQueue_ = makeIndicator("IN", row);
    outQueue_ = makeIndicator("OUT", row);
    layout->addWidget(inQueue_);
    layout->addWidget(outQueue_);
    return row;
}

QWidget* TComForm::buildCounterGrid() {
    auto* grid = new QWidget(this);
    auto* layout = new QGridLayout(grid);
    layout->setContentsMargins(0, 0, 0, 0);
    constexpr int perRow = CounterCount / 2;
    for (int i = 0; i < CounterCount; ++i) {
        // Five counters per row, each taking a caption row and a value row below it: counter 7
        // goes to column 2, with its caption in row 2 and its value in row 3.
        const int row = i / perRow * 2;
        const int column = i % perRow;
        layout->addWidget(new QLabel(counterCaption(i), grid), row, column);
        counters_[static_cast<std::size_t>(i)] = makeCounter(grid);
        layout->addWidget(counters_[static_cast<std::size_t>(i)], row + 1, column);
    }
    return grid;
}

void TComForm::selectPort(int index) {
    {
        // Blocked so that currentIndexChanged does not call portChanged here; the explicit call
        // after the block runs it exactly once, even when the index did not change and no signal
        // would fire.
        const QSignalBlocker blocker(selector_);
        selector_->setCurrentIndex(index >= 0 && index < SelectorItems ? index : 0);
    }
    portChanged(selector_->currentIndex());
}

// Open state and caption come from one guarded look at the slot: the worker
// may be opening or closing the port meanwhile.
void TComForm::portChanged(int index) {
    // A negative index, which the combo box reports when it has no current item, gets an empty
    // view instead of a slot lookup.
    const PortView view = index >= 0 ? portSlot(index).snapshot() : PortView{};
    // A port that is not open is refused: the selector drops back to item 0, blocked against
    // calling back into this method, and the view follows slot 0.
    if (view.open) {
        shownPort_ = static_cast<std::int16_t>(index);
        setWindowTitle(QString::fromStdString(view.Description));
    } else {
        setWindowTitle(monitorText(Text::NotOpen));
        const QSignalBlocker blocker(selector_);
        selector_->setCurrentIndex(0);
        shownPort_ = 0;
    }
    hexView_->setSource(shownSlot());
    // Paint rewinds the slot's history, so a newly chosen port is drawn from the start of its
    // history.
    hexView_->Paint();
}

ESerialPort& TComForm::shownSlot() const {
    return portSlot(shownPort_);
}

void TComForm::resetStatistics() {
    shownSlot().ResetStatistics();
}

void TComForm::pause() {
    if (display_) display_->Suspend();
}

void TComForm::resume() {
    if (display_) display_->Resume();
}

void TComForm::UpdateDisplay() {
    // Cells come first; then one snapshot supplies the caption, counters and indicators, so they
    // all agree with each other.
    hexView_->DrawPending();
    const PortView view = shownSlot().snapshot();
    showOpenState(view);
    const PortCounters& counters = view.counters;
    const auto values = counterValues(counters);
    for (std::size_t i = 0; i < values.size(); ++i)
        counters_[i]->setText(QString::number(values[i]));
    colourIndicator(inQueue_, counters.InQueue != 0);
    colourIndicator(outQueue_, counters.OutQueue != 0);
}

// The port shown stays selected while it is not open (lost, or being opened
// again): its caption says so until it is back.
void TComForm::showOpenState(const PortView& view) {
    // With item 0 selected, the caption set by portChanged stays. For example, shown port 3 whose
    // device went away gets "COM3: Port not open: the device is gone" until it is open again.
    if (shownPort_ == 0) return;
    const QString title =
        view.open
            ? QString::fromStdString(view.Description)
            : QStringLiteral("COM%1: %2")
                  .arg(shownPort_)
                  .arg(monitorText(view.state == LineState::Lost ? Text::Lost : Text::NotOpen));
    // The title is set only when it changes, since this runs on every refresh cycle.
    if (windowTitle() != title) setWindowTitle(title);
}

void TComForm::resizeEvent(QResizeEvent* event) {
    QWidget::resizeEvent(event);
    const int panelHeight = panel_->sizeHint().height();
    // The panel is pinned to the bottom at its preferred height; the hex view gets the rest and
    // rebuilds its image for that size.
    panel_->setGeometry(0, height() - panelHeight, width(), panelHeight);
    hexView_->setArea(width(), height() - panelHeight);
}

void TComForm::keyPressEvent(QKeyEvent* event) {
    if (event->key() == Qt::Key_Escape) {
        close();
        return;
    }
    QWidget::keyPressEvent(event);
}

void TComForm::closeEvent(QCloseEvent* event) {
    rememberClosedPlace(frameGeometry().topLeft());
    // The position is recorded first. The thread is then ended and joined, so no Update reaches
    // the form while it goes. reset afterwards destroys the thread object, whose own Terminate
    // returns at once; WA_DeleteOnClose frees the form after accept.
    if (display_) display_->Terminate();
    showClosedNotice();
    display_.reset();
    watch_.reset();
    event->accept();
}

} // namespace kvr::serial::monitor
