/*
 * Shows a panel window's definition rows in a grid of two or three columns: name, value and, with
 * three, units. PanelGridModel reads each row's shown value and not-taken mark from ValueTables on
 * every data call and turns them into a CellLook; it holds references to the current type and the
 * stale flag, so their changes appear at the next repaint. PanelCellDelegate paints that look
 * itself, and PanelGrid fixes all sizes, draws its own frame and current-row mark, and through
 * refresh moves newly received values into shown. Space, Return or Enter, when editKeys is set,
 * and a right click hand a row index to rowEdit_.
 */
#include "kvr/app/forms/grid.h"

#include "kvr/app/numbers.h"

#include <QHeaderView>
#include <QKeyEvent>
#include <QPainter>
#include <algorithm>

namespace kvr::app {

namespace {

const QColor DigitalOn(255, 0, 0);
const QColor DigitalOff(0, 255, 0);
// Cells are 16 pixels high and as wide as their column; the grid line lies
// outside them, right of and below each cell.
constexpr int RowHeight = 16;
constexpr int GridLine = 1;
constexpr int TextMargin = 2;
constexpr int ValueWidth = 6;
constexpr int ColumnWidths3[3] = {144, 62, 110};
constexpr int ColumnWidths2[2] = {144, 100};

// The line round a grid without the focus: the style's frame line on the
// panel's colour.
const QColor FrameColour(160, 160, 197);

// The grey of disabled text on the original platform.
const QColor GreyText(128, 128, 128);
// Values that are not current: paler than any live text or colour.
const QColor StaleText(150, 150, 190);
const QColor StaleOn(240, 170, 170);
const QColor StaleOff(170, 225, 170);

} // namespace

std::string panelValueText(const TUIWinDefRow& row, std::int16_t shown) {
    // 'I' rows without decimals show the plain integer; 'A' and other 'I' rows are scaled by their
    // decimals to ValueWidth characters; 'D' rows give no text, as their value is a colour.
    if (row.type == 'I' && row.decimals == 0) return std::to_string(shown);
    if (row.type == 'A' || row.type == 'I') return scaledText(shown, row.decimals, ValueWidth);
    return {};
}

bool greyedByType(const TUIWinDefRow& row, std::uint8_t currentType) {
    // Only rows of windows 3 to 6 can be greyed. currentType % 32 picks a bit: with modeMask
    // 0b101, type 2 finds bit 2 set and is not greyed, type 1 finds bit 1 clear and is greyed, and
    // type 40 gives bit 8, beyond the eight checked bits, and is always greyed.
    if (row.windowIndex < 3 || row.windowIndex > 6) return false;
    const unsigned bit = currentType % 32u;
    return bit >= 8 || ((row.modeMask >> bit) & 1u) == 0;
}

CellLook cellLook(const TUIWinDefRow* row, int column, std::int16_t shown, std::uint8_t currentType,
                  bool stale, bool notTaken) {
    CellLook look;
    // A null row, the filler row of an empty grid, gets the default look with no text.
    if (!row) return look;
    if (greyedByType(*row, currentType)) look.foreground = GreyText;
    if (notTaken) look.background = NotTakenColour;
    switch (column) {
    case 0: look.text = QString::fromLatin1(row->name.c_str()); break;
    case 1:
        if (row->type == 'D') {
            // A digital value sets the background over NotTakenColour, so on that column the
            // not-taken mark does not show; any nonzero value counts as on.
            if (stale)
                look.background = shown != 0 ? StaleOn : StaleOff;
            else
                look.background = shown != 0 ? DigitalOn : DigitalOff;
        } else {
            look.text = QString::fromLatin1(panelValueText(*row, shown).c_str());
            look.alignRight = true;
            if (stale) look.foreground = StaleText;
        }
        break;
    case 2: look.text = QString::fromLatin1(row->units.c_str()); break;
    default: break;
    }
    return look;
}

PanelGridModel::PanelGridModel(std::vector<const TUIWinDefRow*> rows, int columns,
                               const ValueTables& tables, const std::uint8_t& currentType,
                               const bool& stale, QObject* parent)
    : QAbstractTableModel(parent), rows_(std::move(rows)), columns_(columns), tables_(tables),
      currentType_(currentType), stale_(stale) {}

int PanelGridModel::rowCount(const QModelIndex& parent) const {
    if (parent.isValid()) return 0;
    // An empty list still shows one blank row, so the grid has a valid index (0, 0) to make
    // current.
    return rows_.empty() ? 1 : static_cast<int>(rows_.size());
}

int PanelGridModel::columnCount(const QModelIndex& parent) const {
    return parent.isValid() ? 0 : columns_;
}

const TUIWinDefRow* PanelGridModel::definition(int row) const {
    if (row < 0 || row >= static_cast<int>(rows_.size())) return nullptr;
    return rows_[static_cast<std::size_t>(row)];
}

QVariant PanelGridModel::data(const QModelIndex& index, int role) const {
    const TUIWinDefRow* row = definition(index.row());
    // Each role asks the tables anew, so every call reads the values under their lock.
    const std::int16_t shown = row ? tables_.shown(row->type, row->address) : 0;
    const bool notTaken = row && tables_.notTaken(row->type, row->address);
    const CellLook look = cellLook(row, index.column(), shown, currentType_, stale_, notTaken);
    switch (role) {
    case Qt::DisplayRole: return look.text;
    case Qt::TextAlignmentRole:
        return QVariant::fromValue(look.alignRight ? Qt::AlignRight : Qt::AlignLeft);
    case Qt::ForegroundRole: return look.foreground;
    case Qt::BackgroundRole: return look.background;
    default: return {};
    }
}

void PanelCellDelegate::paint(QPainter* painter, const QStyleOptionViewItem& option,
                              const QModelIndex& index) const {
    const QRect cell = option.rect;
    painter->save();
    painter->setClipRect(cell);
    painter->fillRect(cell, index.data(Qt::BackgroundRole).value<QColor>());
    const QString text = index.data(Qt::DisplayRole).toString();
    if (!text.isEmpty()) {
        const QFontMetrics metrics(option.font);
        // The delegate ignores the style and paints only the look: background, then text clipped
        // to the cell.
        const bool right =
            index.data(Qt::TextAlignmentRole).value<Qt::Alignment>() & Qt::AlignRight;
        // Right-aligned text ends TextMargin short of the right edge: in a cell 63 wide, text 30
        // wide starts at x = 31.
        const int x =
            right ? cell.width() - TextMargin - metrics.horizontalAdvance(text) : TextMargin;
        const int y = (cell.height() - metrics.height()) / 2;
        painter->setFont(option.font);
        painter->setPen(index.data(Qt::ForegroundRole).value<QColor>());
        painter->drawText(cell.left() + x, cell.top() + y + metrics.ascent(), text);
    }
    painter->restore();
}

PanelGrid::PanelGrid(QWidget* parent, int window, PanelGridModel* model, bool editKeys)
    : QTableView(parent), window_(window), model_(model), editKeys_(editKeys) {
    setObjectName(QString("SGWin%1").arg(window));
    setModel(model);
    setItemDelegate(new PanelCellDelegate(this));
    horizontalHeader()->hide();
    verticalHeader()->hide();
    verticalHeader()->setMinimumSectionSize(RowHeight + GridLine);
    // Sections are RowHeight plus GridLine, 17 pixels, so each row keeps exactly 16 pixels for its
    // cells.
    verticalHeader()->setDefaultSectionSize(RowHeight + GridLine);
    verticalHeader()->setSectionResizeMode(QHeaderView::Fixed);
    horizontalHeader()->setSectionResizeMode(QHeaderView::Fixed);
    // Any count but three uses the two-column widths; each gets a pixel for its grid line, giving
    // 145, 63 and 111 with three columns.
    const int* widths = model->columnCount() == 3 ? ColumnWidths3 : ColumnWidths2;
    for (int c = 0; c < model->columnCount(); ++c)
        setColumnWidth(c, widths[c] + GridLine);
    setShowGrid(true);
    setSelectionBehavior(QAbstractItemView::SelectRows);
    setSelectionMode(QAbstractItemView::SingleSelection);
    setEditTriggers(QAbstractItemView::NoEditTriggers);
    setVerticalScrollBarPolicy(Qt::ScrollBarAsNeeded);
    setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    setVerticalScrollMode(QAbstractItemView::ScrollPerItem);
    setTabKeyNavigation(false);
    // A frame two pixels wide, drawn by paintFrame.
    setFrameStyle(QFrame::Box | QFrame::Plain);
    setLineWidth(FocusFrameWidth);
    QPalette pal = palette();
    pal.setColor(QPalette::Base, PanelColour);
    setPalette(pal);
    // Starts on the first row so the row mark and row edits have a current row at once.
    setCurrentIndex(model->index(0, 0));
}

// The frame is drawn in the grid's own paint event, which the scroll area
// handles in event() (paintEvent draws the cells).
bool PanelGrid::event(QEvent* event) {
    const bool handled = QTableView::event(event);
    // Drawn after the base handling so the frame lies over whatever QFrame painted.
    if (event->type() == QEvent::Paint) paintFrame();
    return handled;
}

// With the focus two pixels of FocusColour; without it a line of the
// frame's colour with a pixel of the panel's colour inside.
void PanelGrid::paintFrame() {
    QPainter painter(this);
    const bool focus = hasFocus();
    QRect ring = rect();
    for (int i = 0; i < FocusFrameWidth; ++i) {
        // Without the focus the outer pixel is FrameColour and the inner one PanelColour; with it
        // both are FocusColour.
        const QColor colour = focus ? FocusColour : i == 0 ? FrameColour : PanelColour;
        painter.fillRect(QRect(ring.left(), ring.top(), ring.width(), 1), colour);
        painter.fillRect(QRect(ring.left(), ring.bottom(), ring.width(), 1), colour);
        painter.fillRect(QRect(ring.left(), ring.top(), 1, ring.height()), colour);
        painter.fillRect(QRect(ring.right(), ring.top(), 1, ring.height()), colour);
        ring.adjust(1, 1, -1, -1);
    }
}

void PanelGrid::paintEvent(QPaintEvent* event) {
    QTableView::paintEvent(event);
    if (hasFocus() && currentIndex().isValid()) paintCurrentRowMark();
}

// On the grid lines above and below the row and right of its last cell; on
// the first row the top line lies on the cells' top pixels.
void PanelGrid::paintCurrentRowMark() {
    const int row = currentIndex().row();
    const int last = model()->columnCount() - 1;
    // Rows start every 17 pixels, so row 2 at y 34 gets top 33, the line below row 1, and bottom
    // 50, its own line below; row 0 at y 0 is clamped to 0.
    const int top = std::max(0, rowViewportPosition(row) - GridLine);
    const int bottom = rowViewportPosition(row) + RowHeight;
    // The last pixel of the last column's width, which is its grid line.
    const int right = columnViewportPosition(last) + columnWidth(last) - GridLine;
    QPainter painter(viewport());
    painter.setPen(FocusColour);
    painter.drawLine(0, top, right, top);
    painter.drawLine(0, bottom, right, bottom);
    painter.drawLine(0, top, 0, bottom);
    painter.drawLine(right, top, right, bottom);
}

void PanelGrid::focusInEvent(QFocusEvent* event) {
    QTableView::focusInEvent(event);
    // The frame is painted on the grid and the row mark on the viewport, so a focus change
    // repaints both.
    update();
    viewport()->update();
}

void PanelGrid::focusOutEvent(QFocusEvent* event) {
    QTableView::focusOutEvent(event);
    update();
    viewport()->update();
}

void PanelGrid::currentChanged(const QModelIndex& current, const QModelIndex& previous) {
    QTableView::currentChanged(current, previous);
    // Repaints the viewport so the mark leaves the old row.
    viewport()->update();
}

bool PanelGrid::refresh(ValueTables& tables) {
    bool changed = false;
    for (const TUIWinDefRow* row : model_->rows())
        if (tables.takeRefresh(row->type, row->address)) changed = true;
    if (changed) invalidate();
    return changed;
}

void PanelGrid::keyPressEvent(QKeyEvent* event) {
    const int key = event->key();
    if (editKeys_ && (key == Qt::Key_Space || key == Qt::Key_Return || key == Qt::Key_Enter)) {
        event->accept();
        // The key is consumed even when no rowEdit_ is set; without a current row, row 0 is
        // edited.
        if (rowEdit_) rowEdit_(currentIndex().isValid() ? currentIndex().row() : 0);
        return;
    }
    QTableView::keyPressEvent(event);
}

void PanelGrid::mouseReleaseEvent(QMouseEvent* event) {
    QTableView::mouseReleaseEvent(event);
    if (event->button() != Qt::RightButton) return;
    // rowAt gives -1 below the last row, so such a click opens nothing.
    const int row = rowAt(event->position().toPoint().y());
    if (row >= 0 && rowEdit_) rowEdit_(row);
}

} // namespace kvr::app
