/*
 * Compares the values a loaded parameter file brings with those the controller sent, writes the
 * rows that differ, and then checks that the controller took them. Calls move through phases:
 * compare() sets Compared, writeDifferences() sets Writing or Done, and tick() moves Writing to
 * ReadingBack once the writes have left, then to Done after the read-back. The rows, failures and
 * phase are shared by every method, and the result texts count from the same row list.
 */
#include "kvr/app/core/loadcheck.h"

#include "kvr/app/fields.h"
#include "kvr/app/texts.h"
#include "kvr/clock.h"

namespace kvr::app {

TLoadCheck::TLoadCheck(const TUIFile& uiFile, ValueTables& tables, TExchange& exchange,
                       const PublishedClock& clock)
    : uiFile_(uiFile), tables_(tables), exchange_(exchange), clock_(clock) {}

void TLoadCheck::compare(const TApplyResult& applied, const ValueTables& fileValues) {
    // Each compare starts over: earlier failures are dropped and the phase returns to Compared, so
    // the following write and check work only on this comparison.
    rows_ = compareRows(uiFile_, applied, fileValues, tables_);
    failed_.clear();
    phase_ = Phase::Compared;
}

int TLoadCheck::differing() const {
    int n = 0;
    for (const TRowComparison& c : rows_)
        n += written(c) ? 1 : 0;
    return n;
}

int TLoadCheck::notReceived() const {
    int n = 0;
    for (const TRowComparison& c : rows_)
        n += c.found ? 0 : 1;
    return n;
}

std::string TLoadCheck::summary() const {
    return formatText("%s %zu, %s %d, %s %d", text("COMPARE_ROWS").c_str(), rows_.size(),
                      text("COMPARE_DIFFERING").c_str(), differing(),
                      text("COMPARE_NOT_FOUND").c_str(), notReceived());
}

int TLoadCheck::writeDifferences() {
    tables_.forgetNotTaken();
    int count = 0;
    for (const TRowComparison& c : rows_) {
        if (!written(c)) continue;
        tables_.setShown(row(c).type, row(c).address, c.file);
        tables_.markShownForWrite(row(c).type, row(c).address);
        ++count;
    }
    // With nothing to write the check ends at once in Done and no write is requested; otherwise
    // tick() takes over from here.
    phase_ = count > 0 ? Phase::Writing : Phase::Done;
    if (count > 0) exchange_.requestWrite();
    return count;
}

bool TLoadCheck::allLeft() const {
    for (const TRowComparison& c : rows_)
        if (written(c) && tables_.writeFlag(row(c).type, row(c).address)) return false;
    return true;
}

bool TLoadCheck::allBack() const {
    for (const TRowComparison& c : rows_)
        if (written(c) && !tables_.wasReceived(row(c).type, row(c).address)) return false;
    return true;
}

// The read that checks starts with a resynchronisation, after which the
// controller sends every value again.
bool TLoadCheck::tick() {
    if (phase_ == Phase::Writing && allLeft()) {
        // The received marks are forgotten first, so allBack() only counts values that arrive
        // after this read request.
        tables_.forgetReceived();
        exchange_.requestRead();
        readAsked_ = clock_.CurrentTick();
        phase_ = Phase::ReadingBack;
        return false;
    }
    if (phase_ != Phase::ReadingBack) return false;
    // Waits until every written row is received again or LoadReadBackTimeout has passed since the
    // read was asked; either way check() runs once, and only that call returns true.
    if (!allBack() && !tickAfter(clock_.CurrentTick(), readAsked_ + LoadReadBackTimeout))
        return false;
    check();
    return true;
}

// The reasons are taken now: values that come later do not change the result.
void TLoadCheck::check() {
    failed_.clear();
    failedText_.clear();
    for (std::size_t i = 0; i < rows_.size(); ++i) {
        const TRowComparison& c = rows_[i];
        if (!written(c)) continue;
        const std::string why = notTakenReason(row(c), c, tables_);
        if (why.empty()) continue;
        failed_.push_back(i);
        tables_.markNotTaken(row(c).type, row(c).address);
        failedText_ +=
            (failedText_.empty() ? "" : "; ") + sectionRowName(uiFile_, row(c)) + ": " + why;
    }
    phase_ = Phase::Done;
}

std::string TLoadCheck::resultSummary() const {
    int unchanged = 0, written = 0;
    for (const TRowComparison& c : rows_) {
        if (c.found && c.file == c.controller) ++unchanged;
        if (this->written(c)) ++written;
    }
    // Failed rows are taken out of the written count: 5 rows written with 2 failing report 3
    // written and 2 failed.
    const int failures = static_cast<int>(failed_.size());
    return formatText("%s %d, %s %d, %s %d", text("UPDATE_UNCHANGED").c_str(), unchanged,
                      text("UPDATE_WRITTEN").c_str(), written - failures,
                      text("UPDATE_FAILED").c_str(), failures);
}

} // namespace kvr::app
