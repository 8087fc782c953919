/*
 * Draws a one-row status strip and a dialog of recent events. The strip has fixed-width cells for
 * link state, line, address, last answer and writes, plus a stretching recording cell and an
 * Events button that calls openEvents_ when it is set. showStatus repaints the state cell's
 * colours only when the state changes, and passes each text to setCell. setCell hides empty cells,
 * elides long text in the middle and puts the whole text in the tool tip. TEventsForm lists recent
 * events coloured by severity, and rebuilds the list only when the events' added count has
 * changed.
 */
#include "kvr/app/forms/statusstrip.h"

#include "kvr/app/texts.h"
#include "kvr/onscreen.h"

#include <QHBoxLayout>
#include <QVBoxLayout>

namespace kvr::app {

namespace {

QString latin1(const std::string& text) {
    return QString::fromLatin1(text.c_str());
}

} // namespace

// A state outside the three listed cases falls through to black.
QColor stateColour(LinkState state) {
    switch (state) {
    case LinkState::Answering: return {0, 128, 0};
    case LinkState::Retrying: return {204, 122, 0};
    case LinkState::Lost: return {192, 0, 0};
    }
    return Qt::black;
}

QColor severityColour(Severity severity) {
    switch (severity) {
    case Severity::Info: return Qt::black;
    case Severity::Warning: return {160, 90, 0};
    case Severity::Error: return {192, 0, 0};
    }
    return Qt::black;
}

TStatusStrip::TStatusStrip(QWidget* parent) : QWidget(parent) {
    setFixedHeight(Height);
    QFont small = font();
    small.setPixelSize(11);
    small.setBold(true);
    setFont(small);
    auto* row = new QHBoxLayout(this);
    row->setContentsMargins(2, 1, 2, 1);
    row->setSpacing(4);
    stateCell_ = makeCell("StripState", 128);
    stateCell_->setAlignment(Qt::AlignCenter);
    stateCell_->setAutoFillBackground(true);
    line_ = makeCell("StripLine", 104);
    address_ = makeCell("StripAddress", 96);
    answer_ = makeCell("StripAnswer", 168);
    writes_ = makeCell("StripWrites", 100);
    // Width 0 skips the fixed width, so this cell can take the stretch factor 1 given in the row.
    recording_ = makeCell("StripRecording", 0);
    events_ = new QPushButton(latin1(text("STRIP_EVENTS")), this);
    events_->setObjectName("StripEvents");
    events_->setFixedWidth(72);
    events_->setFocusPolicy(Qt::NoFocus); // not a tab stop of the panel: opened by mouse
    connect(events_, &QPushButton::clicked, this, [this] {
        if (openEvents_) openEvents_();
    });
    for (QLabel* cell : {stateCell_, line_, address_, answer_, writes_})
        row->addWidget(cell);
    row->addWidget(recording_, 1);
    row->addWidget(events_);
}

QLabel* TStatusStrip::makeCell(const char* name, int width) {
    auto* cell = new QLabel(this);
    cell->setObjectName(name);
    if (width > 0) cell->setFixedWidth(width);
    return cell;
}

// An empty cell gives its room to the others; a text longer than its cell
// ends in an ellipsis, its tool tip has it whole.
void TStatusStrip::setCell(QLabel* cell, const std::string& text) {
    const QString whole = latin1(text);
    // Does nothing when both the text and the visibility are already right; the whole text is kept
    // in the "whole" property because the label's own text may be elided.
    if (cell->property("whole").toString() == whole &&
        cell->isVisibleTo(this) == (!whole.isEmpty() || cell == recording_))
        return;
    cell->setProperty("whole", whole);
    // The recording's cell stays, empty: it takes the room the others leave.
    cell->setVisible(!whole.isEmpty() || cell == recording_);
    // Activating the layout first gives the cell its width for the new visibility, which
    // elidedText needs; without it, elision would use a stale width.
    layout()->activate();
    const QString shown = cell->fontMetrics().elidedText(whole, Qt::ElideMiddle, cell->width());
    cell->setText(shown);
    // The tool tip is set only when the text was shortened, and cleared otherwise.
    cell->setToolTip(shown != whole ? whole : QString());
}

void TStatusStrip::showStatus(const PanelStatus& status) {
    // stateShown_ forces the first call to paint the colours, even if status.state equals the
    // starting value of state_.
    if (!stateShown_ || status.state != state_) {
        stateShown_ = true;
        state_ = status.state;
        QPalette colours = stateCell_->palette();
        colours.setColor(QPalette::Window, stateColour(state_));
        colours.setColor(QPalette::WindowText, Qt::white);
        stateCell_->setPalette(colours);
    }
    setCell(stateCell_, status.stateText);
    setCell(line_, status.line);
    setCell(address_, status.address);
    setCell(answer_, status.lastAnswer);
    setCell(writes_, status.writes);
    setCell(recording_, status.recording);
}

TEventsForm::TEventsForm(const TRecentEvents& events, QWidget* parent)
    : QDialog(parent), events_(events) {
    setObjectName("EventsForm");
    setWindowTitle(latin1(text("EVENTS_TITLE")));
    resize(560, 300);
    auto* column = new QVBoxLayout(this);
    list_ = new QListWidget(this);
    list_->setObjectName("EventsList");
    QFont fixed("Courier New");
    fixed.setPixelSize(13);
    list_->setFont(fixed);
    column->addWidget(list_);
    auto* close = new QPushButton(latin1(text("EVENTS_CLOSE")), this);
    close->setObjectName("BClose");
    connect(close, &QPushButton::clicked, this, &QDialog::close);
    column->addWidget(close, 0, Qt::AlignRight);
    onscreen::keepOnScreen(*this);
}

// Refreshing on show makes the list current each time it is opened.
void TEventsForm::showEvent(QShowEvent* event) {
    refresh();
    QDialog::showEvent(event);
}

void TEventsForm::refresh() {
    // added() is compared with the count last drawn, so an unchanged log costs nothing; otherwise
    // the list is cleared, rebuilt in full and scrolled to the newest entry.
    if (events_.added() == shown_) return;
    shown_ = events_.added();
    list_->clear();
    for (const RecentEvent& e : events_.list()) {
        auto* item = new QListWidgetItem(latin1(e.time + "  " + e.text), list_);
        item->setForeground(severityColour(e.severity));
    }
    list_->scrollToBottom();
}

} // namespace kvr::app
