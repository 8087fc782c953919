#pragma once

// The user panel's data core: the exchange machine that keeps the value
// tables in step with the controller through the protocol server.
//
// Every request carries the address of the controller the machine talks to,
// and its result comes back as one value through the request's handler.
//
// Threads: step() runs on one machine thread at a time: the timing thread's
// turn, or the protocol server's thread as it hands over a result (the panel
// core holds a mutex around either; "the timing thread" below means whichever
// of them runs the machine). A result is kept, under its own mutex, for the
// machine's next step. The GUI
// thread sets the read and write requests, reads the version data, the status
// message, the picture choice and the result of a batch pass, and edits the
// value tables (which guard themselves). Between the passes of a batch the
// machine sends nothing: it waits for the next pass, or for the batch's end,
// in BatchIdle. Every member that both threads touch is atomic or guarded by
// the message mutex; everything else belongs to the timing thread.

#include "kvr/app/core/cmdline.h"
#include "kvr/app/core/events.h"
#include "kvr/app/core/protocolapi.h"
#include "kvr/app/core/schedule.h"
#include "kvr/app/valuetables.h"
#include "kvr/protocol/records.h"
#include "kvr/protocol/request.h"

#include <atomic>
#include <cstdint>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

namespace kvr::app {

// The pictures the version answer chooses between.
enum class Picture : int { Unchanged = 0, Null, Kvr6, Key };

struct VersionData {
    int productCode = 0;
    int firmwareRevision = 0;
    int keyRevision = 0;
    int hardwareRevision = 0;
    int networkAddress = 0;
};

struct StatusMessage {
    std::string text;
    std::uint32_t tick = 0;
    // The request ended because the port could not be used: the text to show
    // is the operator's own for the cause (portFailureText), not text.
    bool portFailure = false;
    Severity severity = Severity::Info;
};

// What the status line shows now, and how serious it is.
struct StatusLine {
    std::string text;
    Severity severity = Severity::Info;
};

// How the line to the controller fares: answering (the values are current),
// retrying (the port is usable but no answer came since the last failure, or
// none yet) or lost (the port cannot be used).
enum class LinkState : std::uint8_t { Answering, Retrying, Lost };

// How a batch pass ended: the error code and text of the request it ended
// with (0 and empty when it ended well).
struct PassResult {
    unsigned error = 0;
    std::string text;
};

// A cell of the value tables: its type letter and address.
struct CellKey {
    char type = 'A';
    int address = 0;
};

// A cell the panel shows, and the row that names it ("[HEAT] Gain").
struct NamedCell {
    CellKey cell;
    std::string name;
};

// "RIGHE NON RICEVUTE DAL CONTROLLORE 2: [HEAT] Gain; [COMMON] Mode" for the
// cells the controller has not sent since the tables last forgot what came;
// empty when every one came.
std::string rowsMissingText(const ValueTables& tables, const std::vector<NamedCell>& cells);

// How many times a batch read asks the controller to send everything again
// (force 1) when its answers ran dry before every cell it must receive came.
inline constexpr int MaxRereads = 3;

// How long a status message stays, in ms.
inline constexpr std::uint32_t MessageTimeout = 3000;

// The states of the exchange machine, each named after what it does or waits
// for. The numbers are the machine's own and show in tests and traces.
enum class ExchangeState : int {
    Resync = 0,           // batch mode, or the force-1 request that resynchronises
    AskVersion = 1,       // the version request
    WaitVersion = 2,      // the version answer
    WaitResync = 3,       // the force-1 answer
    Poll = 4,             // the next poll (or a READ starts again)
    ChooseWrite = 5,      // a pending write to send, or back to polling
    WaitPoll = 6,         // the poll answer
    WaitWrite = 7,        // the answer to a write
    BatchIdle = 8,        // a batch pass to begin
    BatchChooseWrite = 9, // the next write of a batch write
    BatchWaitWrite = 10,  // the answer to a batch write
    BatchWaitResync = 11, // the force-1 answer of a batch read
    BatchPoll = 12,       // the next poll of a batch read
    BatchWaitPoll = 13,   // the poll answer of a batch read
    BatchDone = 14,       // the batch pass has ended
    BatchWaitProbe = 15,  // the short version answer that tells a controller is there
};

class TExchange {
  public:
    // Status messages are stamped with the clock's tick.
    TExchange(ValueTables& tables, ProtocolApi& protocol, _CmdLineData& cmdLine,
              const PublishedClock& clock = Clock());

    // One step of the machine (timing thread).
    void step();
    // One turn of the timing thread: a step, and as long as a step moves the
    // machine to another state, the new state's step at once. So the request
    // that follows an answer goes out in the turn that took the answer, while
    // the line is still busy with its acknowledgement, not turns later. A
    // refused request waits for the next turn.
    void turn();

    // Whom to tell when something for the machine to do has come from another
    // thread; set before the timing thread runs the machine.
    void setWakeUp(std::function<void()> wake) { wake_ = std::move(wake); }
    // Any thread: tells the timing thread that the machine has work (a batch
    // pass begun or ended, a request set).
    void notify() const {
        if (wake_) wake_();
    }
    // Whom to tell when a result has come for the machine, on the server's
    // thread: it steps the machine there, so that the next request goes out
    // at once. Without it the result waits for the machine's next turn. Set
    // before the machine runs.
    void setResultArrived(std::function<void()> arrived) { resultArrived_ = std::move(arrived); }
    // The controller the requests go to: the network address in use. Before
    // the machine runs, or between the passes of a batch.
    void setAddress(std::uint8_t address) { address_ = address; }
    std::uint8_t address() const { return address_; }
    // Whom to tell when a batch pass has ended (bsSequenceDone set), so that
    // the batch driver takes its result at once rather than at its next
    // tick; called on the thread that runs the machine. Set before it runs.
    void setPassEnded(std::function<void()> ended) { passEnded_ = std::move(ended); }
    // Timing thread: the machine can move on without waiting for anything:
    // a refused request to try again, or a state that only moves it on.
    bool needsTurn() const;
    // Any thread: completed requests the machine has taken so far.
    std::uint64_t answersTaken() const { return answersTaken_.load(); }

    // GUI thread.
    void requestRead() {
        readRequest_ = true;
        notify();
    }
    void requestWrite() {
        writeRequest_ = true;
        notify();
    }
    bool writeRequested() const { return writeRequest_; }
    VersionData version() const;
    StatusMessage statusMessage() const;
    void clearStatusMessage();
    // Any thread: a message for the status line, as the machine's own are;
    // it goes to the recent events as well.
    void showMessage(const std::string& text, Severity severity = Severity::Info);
    // Any thread: what the status line said, newest last.
    const TRecentEvents& events() const { return events_; }
    // Any thread: the line's state, and the tick of the last answer taken
    // (nothing before the first).
    LinkState linkState() const;
    std::optional<std::uint32_t> lastAnswerTick() const;
    // The picture chosen since the last call, then Unchanged.
    Picture takePicture() { return static_cast<Picture>(picture_.exchange(0)); }
    // Values stored from answers and writes acknowledged, for progress reports.
    std::uint32_t valuesReceived() const { return valuesReceived_; }
    std::uint32_t valuesWritten() const { return valuesWritten_; }
    // Any thread: the tables hold what the controller sends now: values have
    // been received since the start, no request has failed since the last
    // answer was stored, and the port is usable. False while the line is down.
    bool valuesCurrent() const { return valuesCurrent_ && lineStatus().Usable != 0; }
    // Any thread: the server's port and why it cannot be used.
    protocol::LineStatus lineStatus() const { return protocol_.GetLineState(); }

    // Holding the machine, so that another user of the server (a scan of the
    // bus) has the line to itself. GUI thread: hold() asks the machine to
    // stop; at its next turn between two requests (the request on the line
    // ended and its result taken; never within a batch pass) it stops, held()
    // reads true and whenHeld is called once, on the machine's thread. A held
    // machine issues no request. release() lets it go on with a resync
    // (force 1 and the version) at its next turn; release before held() reads
    // true leaves it where it was.
    void hold(std::function<void()> whenHeld = {});
    bool held() const { return held_; }
    void release();
    // GUI thread: the requests go to the controller at address from now on:
    // at its next turn between two requests the machine takes the address,
    // drops the writes still pending, which were meant for the controller
    // before, and starts again with a resync.
    void switchController(std::uint8_t address) {
        switchTo_ = address;
        switchAsked_ = true;
        notify();
    }

    // GUI thread (string-table texts). What the status bar shows at tick now:
    // while the port is not usable, the port, the cause and that the program
    // waits for it; otherwise the status message until it is older than
    // MessageTimeout (then it is cleared). When the port is back, a message
    // says so.
    std::string statusText(std::uint32_t now) { return statusLine(now).text; }
    // The same with its severity: a line that is down is an error. A line
    // that goes down is also told to the recent events, once.
    StatusLine statusLine(std::uint32_t now);
    // GUI thread: while the port is not usable, the port, the cause and that
    // the program waits for it; otherwise empty.
    std::string lineDownText() const;
    // Why the last request that ended with ErrPortUnusable could not use the
    // port, as its result tells: "COM1: OCCUPATA, IN USO DA UN ALTRO
    // PROGRAMMA".
    std::string portFailureText() const;

    // The last batch write stopped at a write that the controller answered
    // with something else than an acknowledgement (no server error).
    bool unacknowledgedWrite() const { return unacknowledgedWrite_; }
    // The cell of the last write request sent; nothing before the first.
    std::optional<PendingWrite> lastWrite() const;
    // Any thread: the write of the running (or last) batch write that went
    // to the line and got no acknowledgement: on the line now, or ended by a
    // time-out, a lost port or another answer. The controller may have taken
    // it. Nothing when every write sent was answered.
    std::optional<PendingWrite> uncertainWrite() const;

    // Any thread: the result of the last batch pass, from the result of the
    // last request the pass took (a port failure with the operator's text for
    // its cause).
    PassResult passResult() const;

    // GUI thread, before a read pass begins: the cells the pass must receive.
    // Two empty answers in a row end the pass only once each of them has come
    // since the pass began (the caller forgets what came before); until then
    // the controller is asked to send everything again, MaxRereads times at
    // most. The pass's end tells nothing of what is missing: the caller looks
    // at the tables.
    void expectCells(std::vector<NamedCell> cells);
    // Any thread: how many times the running (or last) read pass asked again.
    int rereads() const { return rereads_; }
    // GUI thread, before a pass begins: the next pass first asks the
    // controller at address for its version once, with a short time-out (a
    // scan's), and goes on only when something answered; silence or a port
    // that cannot be used ends the pass with that error, without the pass's
    // own tries. For the first pass on each controller of a list, where many
    // addresses may have nobody behind them.
    void probeNextPass(std::uint8_t address, std::uint32_t timeoutMs);
    // Before the machine runs: the cells the panel shows. After a READ the
    // machine looks that each of them came: when the answers run dry (two
    // empty answers in a row) with some missing, it asks the controller to
    // send everything again, MaxRereads times at most, and then names the
    // rows still missing in a warning.
    void setPanelCells(std::vector<NamedCell> cells) { panelCells_ = std::move(cells); }

    int state() const { return static_cast<int>(state_); }

  private:
    enum class Issue { None, Force1, Version, Enq5, SndOne, Probe };
    // How a step that waits for an answer finds it.
    enum class Answer { Waiting, Failed, Arrived };

    bool betweenRequests() const;
    bool holding();
    void tellHeld();
    void dropPendingWrites();

    bool issue(Issue what, ExchangeState next);
    bool retryIssue();
    void keep(const protocol::Result& result);
    std::optional<protocol::Result> takeResult();
    Answer takeAnswer(ExchangeState onError);
    void showErrorText(const protocol::Result& result);
    static std::string portFailureText(const protocol::LineStatus& line);

    void resync();
    void waitResync();
    void waitVersion();
    void poll();
    void waitPoll();
    void chooseWrite();
    void checkRead();
    void waitWrite();
    void batchIdle();
    void beginBatchPass();
    void batchWaitProbe();
    void batchChooseWrite();
    void batchWaitResync();
    void batchWaitPoll();
    void batchDone();
    bool cellsMissing() const;

    void storeAnswer();
    void takeVersion();
    bool pickWrite(bool digital);
    void clearSentWriteFlag();
    void setUncertainWrite(std::optional<PendingWrite> write);

    ValueTables& tables_;
    ProtocolApi& protocol_;
    _CmdLineData& cmdLine_;
    const PublishedClock& clock_;

    ExchangeState state_ = ExchangeState::Resync;
    Issue pendingIssue_ = Issue::None;
    ExchangeState issueNext_ = ExchangeState::Resync;
    int emptyAnswers_ = 0;
    std::atomic<int> rereads_{0};
    std::vector<NamedCell> expected_;        // guarded by the message mutex
    std::optional<protocol::Request> probe_; // guarded by the message mutex
    std::vector<NamedCell> panelCells_;
    bool readCheck_ = false; // a READ is waiting for every panel cell
    std::atomic<std::uint64_t> answersTaken_{0};
    protocol::DataBlock answer_{};
    protocol::DataBlock request_{};
    PendingWrite sent_{};
    // The last result the machine took, for the result of a batch pass.
    protocol::Result last_{};
    std::atomic<std::uint8_t> address_{0};

    std::mutex resultMutex_;
    std::optional<protocol::Result> result_; // under resultMutex_
    std::function<void()> resultArrived_;

    std::atomic<bool> readRequest_{false};
    std::atomic<bool> writeRequest_{false};
    std::atomic<int> productCode_{0}, firmwareRevision_{0}, keyRevision_{0}, hardwareRevision_{0},
        networkAddress_{0};
    std::atomic<int> picture_{0};
    std::atomic<std::uint32_t> valuesReceived_{0};
    std::atomic<std::uint32_t> valuesWritten_{0};
    std::atomic<bool> unacknowledgedWrite_{false};
    std::atomic<bool> valuesCurrent_{false};
    std::atomic<bool> answered_{false};
    std::atomic<std::uint32_t> lastAnswerTick_{0};
    std::atomic<bool> holdAsked_{false};   // set and cleared by the GUI thread
    std::atomic<bool> held_{false};        // set and cleared by the timing thread
    std::atomic<bool> switchAsked_{false}; // set by the GUI, cleared by the timing thread
    std::atomic<std::uint8_t> switchTo_{0};
    std::function<void()> whenHeld_; // under the message mutex

    std::function<void()> wake_;
    std::function<void()> passEnded_;
    bool lineWasDown_ = false;    // GUI thread
    bool settingsWarned_ = false; // GUI thread

    mutable std::mutex messageMutex_;
    StatusMessage message_;
    TRecentEvents events_;
    std::optional<PendingWrite> lastWrite_;
    std::optional<PendingWrite> uncertainWrite_;
    PassResult passResult_;
    protocol::LineStatus failedLine_{}; // the port of the last request that could not use it
};

} // namespace kvr::app
