#pragma once

// The status strip of the user panel: how the line fares (a colour: green
// answering, amber retrying, red lost), the port and its settings, the
// controller's address, the age of the last answer, the writes still to go,
// the recording when one runs, and EVENTI, which opens the list of recent
// events (what the status line said, with its time, coloured by severity).
//
// Threads: GUI thread only.

#include "kvr/app/core/events.h"
#include "kvr/app/core/panelstatus.h"

#include <QColor>
#include <QDialog>
#include <QLabel>
#include <QListWidget>
#include <QPushButton>
#include <QWidget>
#include <cstdint>
#include <functional>

namespace kvr::app {

// The colour of a state and of a message's severity.
QColor stateColour(LinkState state);
QColor severityColour(Severity severity);

class TStatusStrip : public QWidget {
  public:
    static constexpr int Height = 22;

    explicit TStatusStrip(QWidget* parent);
    // Shows status; labels whose text did not change are not drawn again.
    void showStatus(const PanelStatus& status);
    // EVENTI pressed.
    void onEvents(std::function<void()> open) { openEvents_ = std::move(open); }
    LinkState state() const { return state_; }

  private:
    QLabel* makeCell(const char* name, int width);
    void setCell(QLabel* cell, const std::string& text);

    QLabel* stateCell_;
    QLabel* line_;
    QLabel* address_;
    QLabel* answer_;
    QLabel* writes_;
    QLabel* recording_;
    QPushButton* events_;
    LinkState state_ = LinkState::Retrying;
    bool stateShown_ = false;
    std::function<void()> openEvents_;
};

// The list of recent events, newest at the bottom; brought up to date when it
// shows and whenever refresh() finds new events.
class TEventsForm : public QDialog {
  public:
    TEventsForm(const TRecentEvents& events, QWidget* parent = nullptr);
    void refresh();
    QListWidget& list() { return *list_; }

  protected:
    void showEvent(QShowEvent* event) override;

  private:
    const TRecentEvents& events_;
    QListWidget* list_;
    std::uint64_t shown_ = ~std::uint64_t{0};
};

} // namespace kvr::app
