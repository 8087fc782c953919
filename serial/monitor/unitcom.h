#pragma once

#include "kvr/serial/serialport.h"

#include <QColor>
#include <QFont>
#include <QImage>
#include <QRect>
#include <QWidget>
#include <array>
#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <thread>

class QComboBox;
class QLabel;
class QPainter;
class QSocketNotifier;

// The serial traffic monitor: the form TComForm, its hex view EHexComBox and
// the refresh thread EDisplayThread.
//
// Threads: everything here runs on the GUI thread, except EDisplayThread's
// own thread, which only sleeps and posts Update to the GUI thread. The port
// slots are read through their guarded calls (snapshot, takeHistory,
// rewindHistory, ResetStatistics), so the worker that uses a port may run
// meanwhile.
namespace kvr::serial::monitor {

inline constexpr int CellSize = 15;
inline constexpr int SelectorItems = 10; // "no port", COM1 to COM9
inline constexpr std::int16_t StartPort = 1;
inline constexpr int CounterCount = 10;

// Text colour of a traffic cell.
QColor tagColour(std::uint8_t tag);

// Coloured hex cells of one port's history on black, 15 by 15 pixels, row by
// row, wrapping at the area's width and, past its height, back to the
// top-left corner, with one blank cell at the writing position. Cells are
// drawn into a backing image that paintEvent copies to the screen.
class EHexComBox : public QWidget {
  public:
    explicit EHexComBox(QWidget* parent);

    // The slot whose history is drawn; it lives as long as the library.
    void setSource(ESerialPort& slot) { source_ = &slot; }
    // A new drawing area (the form's resize); redraws everything.
    void setArea(int width, int height);
    // Rewinds the source's history and redraws it from the top-left corner.
    void Paint();
    // Draws the entries that arrived since the last call.
    void DrawPending();
    // Moves the cursor to the next cell and blanks it.
    void Advance(QPainter& painter);

    QPoint cursor() const { return {CursorX, CursorY}; }
    const QImage& image() const { return image_; }

  protected:
    void paintEvent(QPaintEvent* event) override;

  private:
    void drawCell(QPainter& painter, std::uint16_t entry);

    std::int16_t CursorX = 0;
    std::int16_t CursorY = 0;
    std::int32_t AreaWidth = 0;
    std::int32_t AreaHeight = 0;
    ESerialPort* source_;
    QImage image_;
    QFont font_;
};

class TComForm;

// Hands Update to the GUI thread every 100 ms until it is terminated. Pausing
// stops the handing over; the thread itself keeps sleeping.
//
// The hand-over is an event counter (eventfd) that the GUI thread watches:
// this thread never touches a Qt object and never waits for the GUI, and
// hand-overs that the GUI has not taken yet merge into one Update.
//
// Threads: construct, Suspend, Resume, Terminate and destroy on the GUI
// thread; Update runs there too.
class EDisplayThread {
  public:
    explicit EDisplayThread(TComForm& form);
    ~EDisplayThread();
    EDisplayThread(const EDisplayThread&) = delete;
    EDisplayThread& operator=(const EDisplayThread&) = delete;

    void Suspend();
    void Resume();
    // Ends the thread and waits for it; returns at once when already ended.
    void Terminate();

    // GUI thread: one refresh cycle of the form, unless paused or ended.
    void Update();

  private:
    enum class State { Running, Suspended, Terminated };

    void Execute();
    State state() const;
    void takeHandOver();

    TComForm& form_;
    int handOver_;
    std::unique_ptr<QSocketNotifier> notifier_;
    mutable std::mutex mutex_;
    std::condition_variable wake_;
    State state_ = State::Running;
    std::thread thread_;
};

// The monitor window: the hex view above an information panel with the port
// selector, the reset, pause and resume commands, the two queue indicators
// and the ten counter labels.
class TComForm : public QWidget {
  public:
    explicit TComForm(std::int16_t port = StartPort);
    ~TComForm() override;

    void startDisplay();
    // Selects item index of the port selector as the operator does (outside
    // 0 to 9: item 0).
    void selectPort(int index);
    std::int16_t ShownPort() const { return shownPort_; }

    // The commands.
    void resetStatistics();
    void pause();
    void resume();

    // One refresh cycle: new cells, counters, queue indicators.
    void UpdateDisplay();

    QComboBox* portSelector() const { return selector_; }
    EHexComBox* hexView() const { return hexView_; }
    const QLabel* counterLabel(int i) const { return counters_[static_cast<std::size_t>(i)]; }
    const QLabel* queueIndicator(bool input) const { return input ? inQueue_ : outQueue_; }

    // The English captions of a port that is not open and of a shown port
    // whose device went away.
    static const char* const NotOpenCaption;
    static const char* const LostCaption;

  protected:
    void resizeEvent(QResizeEvent* event) override;
    void closeEvent(QCloseEvent* event) override;
    // Esc closes the monitor, wherever its focus is.
    void keyPressEvent(QKeyEvent* event) override;

  private:
    void portChanged(int index);
    void showOpenState(const PortView& view);
    QWidget* buildPanel();
    QWidget* buildCommandRow();
    QWidget* buildCounterGrid();
    ESerialPort& shownSlot() const;

    std::int16_t shownPort_ = 0;
    EHexComBox* hexView_;
    QWidget* panel_ = nullptr;
    QComboBox* selector_ = nullptr;
    std::array<QLabel*, CounterCount> counters_{};
    QLabel* inQueue_ = nullptr;
    QLabel* outQueue_ = nullptr;
    std::unique_ptr<EDisplayThread> display_;
    std::unique_ptr<QueueWatch> watch_; // the queues are kept fresh while it shows
};

// The monitor's texts, English unless the client gave its own.
enum class Text {
    ClosedCaption,
    Closed,
    NoPort,
    Reset,
    Pause,
    Resume,
    NotOpen,
    Lost,
    BytesRead, // the ten counters follow in the order of the labels
    Count = BytesRead + CounterCount
};
QString monitorText(Text text);
QString counterCaption(int counter);
// Sets the text of the name (see _ComSetMonitorText); false for a name that
// is none of the texts.
bool setMonitorText(const char* name, const char* text);

// The open monitor, or nullptr.
TComForm* currentMonitor();
// Whether the caller runs on the thread of the QApplication.
bool onGuiThreadNow();

// Opens the monitor (or brings the open one to the front); with a port, shows
// that port. A monitor that opens goes where the last one was closed, else
// beside the window frame given (see monitorPlace). nullptr without a
// QApplication on this thread.
TComForm* showMonitor(std::int16_t port = -1, std::optional<QRect> beside = {});

// Where a monitor whose frame has the size given opens on the screen (its
// available area): where the last one was closed; else beside the window,
// right of it or left of it with the top edges level, or below it with the
// left edges level; where none of these has room, against the bottom edge of
// the screen on the side of the window with more room, so that the window's
// upper part stays free; without a window, in the middle of the screen. Then
// moved as far as needed to lie wholly on the screen.
QPoint monitorPlace(QSize frame, const QRect& screen, const std::optional<QRect>& window,
                    const std::optional<QPoint>& lastClosed);

// The top-left corner of the monitor's frame when it was closed.
void rememberClosedPlace(QPoint topLeft);

} // namespace kvr::serial::monitor
