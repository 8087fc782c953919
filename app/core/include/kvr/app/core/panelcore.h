#pragma once

// The user panel's data core: the value tables, the exchange machine that
// keeps them in step with the controller, and the batch driver. The main
// function builds it beside the protocol server binding and hands it to the
// forms, which show and edit its data; any other view (a trend, a recorder)
// reads the same tables. The core knows no form.
//
// Threads: attach() registers the exchange machine's turn and the sampler of
// the measurements with the timing thread and the batch driver's tick with
// the tick handlers, which run on the GUI thread. The recording calls are
// for the GUI thread; the rows are written by the sampler. The tables lock themselves; see
// exchange.h and batch.h for what else crosses between the two threads.

#include "kvr/app/core/batch.h"
#include "kvr/app/core/cmdline.h"
#include "kvr/app/core/exchange.h"
#include "kvr/app/core/protocolapi.h"
#include "kvr/app/core/schedule.h"
#include "kvr/app/core/trendhistory.h"
#include "kvr/app/core/trendrecord.h"
#include "kvr/app/core/trendsampler.h"
#include "kvr/app/valuetables.h"

#include <atomic>
#include <functional>
#include <mutex>
#include <ostream>

namespace kvr::app {

class TUIFile;
class MessageSink;
class LogSink;

class TPanelCore {
  public:
    // progress takes the batch's reports (standard error in the program).
    TPanelCore(_CmdLineData& cmdLine, TUIFile& uiFile, ProtocolApi& protocol, MessageSink& messages,
               LogSink& log, std::ostream* progress, const PublishedClock& clock = Clock());
    TPanelCore(const TPanelCore&) = delete;
    TPanelCore& operator=(const TPanelCore&) = delete;

    // Each sample of the measurements, after the recording has it, also goes
    // to listener, on the timing thread (publishing). Set before attach().
    void setSampleListener(std::function<void(const Sample&)> listener) {
        listener_ = std::move(listener);
    }

    // The handlers hold the core: it must outlive the timing thread.
    void attach(TScheduler& scheduler, TFuncList& tickHandlers);
    // A turn of the exchange machine on the caller's thread, as a result
    // handed over on the server's thread brings one (see stepOnResult): the
    // machine takes what it has and sends its next request right there.
    void requestDone();

    ValueTables& tables() { return tables_; }
    TExchange& exchange() { return exchange_; }
    TBatchDriver& batch() { return batch_; }
    // Whom to tell when a batch pass has ended: the batch driver's tick is
    // then due at once (any thread; set before attach()).
    void onPassEnded(std::function<void()> ended) { exchange_.setPassEnded(std::move(ended)); }

    // Any thread: the values are current (TExchange::valuesCurrent) and the
    // line's last answer is at most the staleness limit old. Only such values
    // are sampled: recorded, published and kept in the history.
    bool valuesConfirmed() const;
    // The staleness limit in ms (DefaultStaleLimitMs until set).
    void setStaleLimit(std::uint32_t ms) { staleLimitMs_ = ms; }
    std::uint32_t staleLimit() const { return staleLimitMs_; }
    // The measurements over time, from the program's start: one sample a
    // second of the measurements (measurementSeries of the UI definition).
    TTrendHistory& history() { return history_; }

    // Recording of the measurements, one CSV row a second, into path (an
    // existing file is appended to). False, with the reason in error, when the
    // file cannot be opened; a recording already running is ended first.
    bool startRecording(const std::string& path, std::string* error);
    void stopRecording();
    // The file being recorded into, or empty.
    std::string recordingPath() const;
    // The operator's text while the recording cannot write (the path and the
    // system's reason), empty while it writes or does not record. Any thread.
    std::string recordingFailure() const;

  private:
    void turn(TScheduler& scheduler);
    bool stepMachine();
    void stepOnResult();
    bool somethingToShow();
    void record(const Sample& sample);
    void tell(const std::string& line);

    ValueTables tables_;
    const PublishedClock& clock_;
    std::atomic<std::uint32_t> staleLimitMs_{DefaultStaleLimitMs};
    TExchange exchange_;
    TBatchDriver batch_;
    TTrendHistory history_;
    TRecorder recorder_;
    TTrendSampler sampler_;
    std::function<void(const Sample&)> listener_;
    std::ostream* progress_;
    std::atomic<bool> recordFailing_{false}; // set by the timing thread, cleared by a start
    TScheduler* scheduler_ = nullptr;
    // The exchange machine steps on one thread at a time: the timing thread's
    // turn, or the server's thread as it hands over a result.
    std::mutex machineMutex_;
    // What the GUI was last given a tick for (timing thread).
    std::uint64_t shownAnswers_ = 0;
};

} // namespace kvr::app
