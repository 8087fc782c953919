#pragma once

// The recording of the measurements into a file the operator keeps: the
// lines of a measurement file (csvrow.h), a header and then one row a second,
// each written as soon as it is taken.
//
// The file is only ever appended to: never truncated, replaced or removed.
// An existing file with the same header gets the new rows below its own; one
// with another header is refused, so that no row lands under columns that
// are not its own.
//
// A recording that runs for months goes on in a new file each day: its
// file name may hold fields of the date of its rows (rec-%Y%m%d.csv), and
// each row goes to the file its own local time names, which gets its header
// as any new file does.
//
// Threads: start() and stop() on the GUI thread, write() on the timing
// thread; one mutex inside makes each call atomic.

#include "kvr/app/core/trendhistory.h"

#include <cstdint>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

namespace kvr::app {

// The date fields a recording's file name may hold: %Y (year), %m (month),
// %d (day), %H (hour) and %% (a percent sign). Only the file name is
// expanded: its folders are taken as they are, so that every file of the
// recording lies in the folder checked at its start.
//
// The first field of the file name that is none of these ("%j", a "%" at the
// end), or empty.
std::string badDateField(std::string_view path);
// The path with the date fields of its file name replaced by those of the
// local time of seconds since the epoch; a path without fields as it is.
std::string datedPath(std::string_view path, std::int64_t time);

class TRecorder {
  public:
    TRecorder() = default;
    ~TRecorder();
    TRecorder(const TRecorder&) = delete;
    TRecorder& operator=(const TRecorder&) = delete;

    // Opens path for appending (creating it when missing) and writes the
    // header when the file is empty. False, with the operator's text in
    // error, when the file cannot be opened, is a symbolic link or no regular
    // file, holds other columns or cannot take the header (the text: the path
    // and the reason in brackets); a link, pipe or device is left untouched,
    // and a file this call created is removed again while it is empty. A
    // recording already running is ended first. A path with date fields
    // starts in the file of the local time now (seconds since the epoch);
    // one with a field that is not taken is refused.
    bool start(const std::string& path, const std::vector<SeriesInfo>& series, std::string* error,
               std::int64_t now = currentTime());
    void stop();
    // Writes the sample's row at once, in one write. False when it failed
    // (the row is lost, the recording goes on); true also when not recording.
    // With date fields, a row whose time names another file ends the one
    // open and goes to that one, opened as start() opens; a file that
    // cannot be taken fails the rows (its path and reason in state()) and is
    // tried again at the next row.
    bool write(const Sample& sample);
    // The file being recorded into, or empty.
    std::string path() const;
    // The system's reason of the last failed write; empty after a good one.
    std::string writeError() const;

    struct State {
        std::string path;  // empty when not recording
        std::string error; // the reason of the last failed write, empty after a good one
    };
    // Both at once, as one write left them.
    State state() const;

    static std::int64_t currentTime();

  private:
    bool openLocked(const std::string& path, std::string& reason);
    void closeLocked();
    bool writeLocked(const std::string& bytes);

    mutable std::mutex mutex_;
    int fd_ = -1;
    std::string path_;
    // The path with its date fields; empty without fields or when not recording.
    std::string pattern_;
    std::vector<SeriesInfo> series_;
    // What ends the file's last line when a row went out only in part
    // (a full disk): written before the next row.
    std::string lineEnd_;
    std::string writeError_;
};

} // namespace kvr::app
