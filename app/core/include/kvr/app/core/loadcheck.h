#pragma once

// LOAD on the user panel: the rows of a parameter file beside the values the
// controller has sent, the rows that differ written, and each of them read
// back from the controller to tell whether it took.
//
// Threads: GUI thread. The value tables lock themselves; the exchange machine
// takes the write and read requests and sends the writes on the timing thread.

#include "kvr/app/core/batch.h"
#include "kvr/app/core/exchange.h"
#include "kvr/app/core/schedule.h"
#include "kvr/app/uifile.h"
#include "kvr/app/valuetables.h"

#include <cstdint>
#include <string>
#include <vector>

namespace kvr::app {

// How long the rows written may take to come back from the controller once
// the read that checks them has been asked for, in ms.
inline constexpr std::uint32_t LoadReadBackTimeout = 15000;

class TLoadCheck {
  public:
    enum class Phase { Compared, Writing, ReadingBack, Done };

    TLoadCheck(const TUIFile& uiFile, ValueTables& tables, TExchange& exchange,
               const PublishedClock& clock = Clock());

    // The rows that applying a file stored into fileValues, beside what the
    // controller has sent; nothing is written.
    void compare(const TApplyResult& applied, const ValueTables& fileValues);
    const std::vector<TRowComparison>& rows() const { return rows_; }
    // Rows the controller sent at another value, and rows it never sent.
    int differing() const;
    int notReceived() const;
    // "RIGHE CONFRONTATE 3, DIVERSE 1, NON PRESENTI NEL CONTROLLORE 0".
    std::string summary() const;

    // The rows the controller sent at another value become pending writes
    // (shown := pending := the file's value) and the exchange machine is
    // asked to write them. The other rows are left as they are. Clears the
    // not-taken marks of an earlier LOAD. Returns how many rows are written.
    int writeDifferences();
    // Moves the check on, on the panel's timer: once every row written has
    // left (its write flag cleared by an acknowledgement or a refusal), the
    // controller is read again; once every row written has come back, or the
    // time is up, each is checked and a row that does not hold the file's
    // value gets the not-taken mark. True at the call that ends the check.
    bool tick();
    Phase phase() const { return phase_; }

    // After the check: the rows (indices into rows()) that did not take.
    const std::vector<std::size_t>& failed() const { return failed_; }
    // "[HEAT] Gain: INVIATO 3, RILETTO 2; ..." for the rows that did not take.
    const std::string& failedText() const { return failedText_; }
    // "RIGHE INVARIATE 2, SCRITTE 1, NON RIUSCITE 0" (rows never sent count
    // as neither).
    std::string resultSummary() const;

  private:
    bool written(const TRowComparison& c) const { return c.found && c.file != c.controller; }
    const TUIWinDefRow& row(const TRowComparison& c) const { return uiFile_.rows()[c.row]; }
    bool allLeft() const;
    bool allBack() const;
    void check();

    const TUIFile& uiFile_;
    ValueTables& tables_;
    TExchange& exchange_;
    const PublishedClock& clock_;
    std::vector<TRowComparison> rows_;
    std::vector<std::size_t> failed_;
    std::string failedText_;
    Phase phase_ = Phase::Compared;
    std::uint32_t readAsked_ = 0;
};

} // namespace kvr::app
