#pragma once

// The user panel's value grids: a model over the row definitions of one
// window, a delegate that draws each cell as the panel wants it, and the grid
// view with the panel's keys and mouse.
//
// A cell shows, by column: the row's name at x = 2; the value, right-aligned
// 2 pixels from the right edge ("%6.0<N>f" of value / 10^N, "%d" for integer
// rows without decimals; digital rows show no text but a red (not 0) or lime
// (0) cell); the units at x = 2. Rows of the four mode pages are grey when the
// current type's bit of their mode mask is clear (all of them while no type is
// known and for types 8 and above). Cells are 16 pixels high; the grid lines
// lie outside them.
//
// The selected row gets no filled mark. The grid that has the keyboard focus
// shows it: a frame of FocusColour two pixels wide around the grid, and a
// one-pixel outline of that colour on the grid lines around its current row.
// Tab and Shift+Tab leave the grid; the arrow keys move the current row.
//
// Threads: GUI thread only; the value tables are read under their own lock.

#include "kvr/app/uifile.h"
#include "kvr/app/valuetables.h"

#include <QAbstractTableModel>
#include <QColor>
#include <QStyledItemDelegate>
#include <QTableView>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

namespace kvr::app {

// 816, 816 and 1000 per mille of full intensity.
inline const QColor PanelColour(208, 208, 255);
inline constexpr std::uint8_t NoIndex = 255;
// The mark of the grid that has the keyboard focus.
inline const QColor FocusColour(0, 0, 128);
inline constexpr int FocusFrameWidth = 2;

// The value text of an analog or integer row as the grids and the value edit
// dialog show it; empty for other rows.
std::string panelValueText(const TUIWinDefRow& row, std::int16_t shown);

// A row of a mode page (windows 3 to 6) that the current type greys out.
bool greyedByType(const TUIWinDefRow& row, std::uint8_t currentType);

struct CellLook {
    QString text;
    bool alignRight = false;
    QColor foreground = Qt::black;
    QColor background = PanelColour;
};
// The row of a value that LOAD wrote and the controller did not keep.
inline const QColor NotTakenColour(255, 170, 80);

// row is null for the empty row of a window without rows. A stale value (the
// line is down, or nothing has been received yet) is drawn dimmed: its text
// pale, a digital cell in pale red or green. A row with the not-taken mark
// has the background NotTakenColour in every column.
CellLook cellLook(const TUIWinDefRow* row, int column, std::int16_t shown, std::uint8_t currentType,
                  bool stale = false, bool notTaken = false);

class PanelGridModel : public QAbstractTableModel {
  public:
    // stale: whether the values are to be drawn dimmed, read at each paint.
    PanelGridModel(std::vector<const TUIWinDefRow*> rows, int columns, const ValueTables& tables,
                   const std::uint8_t& currentType, const bool& stale, QObject* parent);

    int rowCount(const QModelIndex& parent = {}) const override;
    int columnCount(const QModelIndex& parent = {}) const override;
    QVariant data(const QModelIndex& index, int role) const override;

    // Null for the empty row of a window without rows, and past the last row.
    const TUIWinDefRow* definition(int row) const;
    const std::vector<const TUIWinDefRow*>& rows() const { return rows_; }

  private:
    std::vector<const TUIWinDefRow*> rows_;
    int columns_;
    const ValueTables& tables_;
    const std::uint8_t& currentType_;
    const bool& stale_;
};

class PanelCellDelegate : public QStyledItemDelegate {
  public:
    using QStyledItemDelegate::QStyledItemDelegate;
    void paint(QPainter* painter, const QStyleOptionViewItem& option,
               const QModelIndex& index) const override;
};

class PanelGrid : public QTableView {
  public:
    // editKeys: Space and Enter start the row edit of the current row.
    PanelGrid(QWidget* parent, int window, PanelGridModel* model, bool editKeys);

    int window() const { return window_; }
    const PanelGridModel& gridModel() const { return *model_; }
    // The row edit, with the grid's row index.
    void onRowEdit(std::function<void(int)> handler) { rowEdit_ = std::move(handler); }
    void invalidate() { viewport()->update(); }
    // The display refresh of the grid's rows: shown := received where the
    // refresh flag is set. Invalidates the grid when a row changed.
    bool refresh(ValueTables& tables);

  protected:
    bool event(QEvent* event) override;
    void paintEvent(QPaintEvent* event) override;
    void focusInEvent(QFocusEvent* event) override;
    void focusOutEvent(QFocusEvent* event) override;
    void currentChanged(const QModelIndex& current, const QModelIndex& previous) override;
    void keyPressEvent(QKeyEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;

  private:
    void paintFrame();
    void paintCurrentRowMark();

    int window_;
    PanelGridModel* model_;
    bool editKeys_;
    std::function<void(int)> rowEdit_;
};

} // namespace kvr::app
