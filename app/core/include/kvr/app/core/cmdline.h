#pragma once

// The command line of the operator program and the batch flags.
//
// Threads: the batch flags and the batch state are the one part of the record
// that two threads change (the GUI thread's batch driver and menu, the timing
// thread's exchange machine); each change sets or clears single bits
// atomically. Everything else is written on the GUI thread only.

#include <atomic>
#include <cstdint>
#include <string>
#include <vector>

namespace kvr::app {

enum BatchFlag : std::uint8_t {
    bfRead = 0x01,
    bfWrite = 0x02,
    bfWritePending = 0x04,
    bfReadPending = 0x08,
    bfExitAfter = 0x10,
    bfFailed = 0x20,
    bfBatchMode = 0x40,
    bfStarted = 0x80,
};

enum BatchStateBit : std::uint8_t {
    bsSequenceDone = 0x01,
};

// A byte of single-bit flags that two threads set and clear.
class AtomicBits {
  public:
    bool has(std::uint8_t bits) const { return (value_.load() & bits) != 0; }
    void set(std::uint8_t bits) { value_.fetch_or(bits); }
    void clear(std::uint8_t bits) { value_.fetch_and(static_cast<std::uint8_t>(~bits)); }
    std::uint8_t value() const { return value_.load(); }

  private:
    std::atomic<std::uint8_t> value_{0};
};

// Why the command line asked for /X but starts no batch. TwoBatches: /C or
// /U beside another batch; CompareNoFileName: /C or /U without a name.
enum class NoBatchReason {
    None,
    ReadAndWrite,
    NoFileName,
    NoReadOrWrite,
    TwoBatches,
    CompareNoFileName
};

// /C and /U: the batch reads the controller and compares it with the file
// (Compare), and then writes the rows that differ and reads them back
// (Update). Either takes BatchFileName, as /R and /W do.
enum class CompareMode { None, Compare, Update };

struct _CmdLineData {
    std::string UIFileName;
    std::string BatchFileName;
    // The file in the data folder that the measurements are recorded into
    // (L option); empty: no recording.
    std::string RecordFileName;
    // How the last batch pass ended, cut to 99 characters; the whole text is
    // in BatchText, which the box and standard error show.
    char BatchMessage[100] = {};
    std::string BatchText;
    std::uint16_t BatchError = 0;
    // A compare (/C) found rows that differ from the file: exit code 3 when
    // nothing failed.
    bool BatchDiffers = false;
    CompareMode Compare = CompareMode::None;
    AtomicBits BatchFlags;
    AtomicBits BatchState;
    // Set by the checks when /X was given and no batch starts.
    NoBatchReason NoBatch = NoBatchReason::None;
    // /D: list the COM numbers and the serial devices, then end.
    bool ListPorts = false;
    // /V: a batch write whose file has lines that cannot be taken writes
    // the valid rows anyway, instead of nothing.
    bool WriteValidRows = false;
    // /B: scan the bus for the controllers that answer, then end; the value
    // is the address range ("" for 0 to 207). /T: the scan's answer time-out
    // in ms, instead of the one the line's settings give.
    // /A: the batch runs on each of these controllers in turn instead of the
    // configured one; the text as given, and the addresses once checked.
    bool ManyAddresses = false;
    std::string AddressText;
    std::vector<int> BatchAddresses;
    bool Scan = false;
    // /M: publish the measurements to this broker, "host[:port]", over the
    // setup file's settings.
    bool Publish = false;
    std::string PublishTarget;
    std::string ScanRange;
    std::string ScanTimeout;
    // A command line that cannot be carried out as given: the parameters
    // concerned, as given, and the string-table key of what is wrong (empty
    // when nothing is). The start-up routine ends the program with it before
    // anything is sent.
    std::string RefusedParameters;
    std::string RefusedKey;

    void setBatchMessage(const std::string& text);
};

// Reads the parameters (without the program name) into the record, then runs
// the four checks that decide batch mode. Parameters that would be dropped
// without a word (two /A, a scan beside a batch, /T without a value) set
// RefusedParameters and RefusedKey.
void parseCommandLine(_CmdLineData& data, const std::vector<std::string>& args);

// The program's one instance.
_CmdLineData& CmdLineData();

} // namespace kvr::app
