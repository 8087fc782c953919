#pragma once

// The batch driver: carries out a batch read or batch write given on the
// command line, by saving or loading the batch file and starting the exchange
// machine's batch sequences.
//
// Threads: tick() runs on the GUI thread, as the first step of every panel
// tick. It shares the batch flags and the batch state with the exchange
// machine on the timing thread (single atomic bits).

#include <cstdint>
#include <ostream>

#include "cmdline.h"
#include "exchange.h"

namespace kvr::app {

class TUIFile;
class MessageSink;

// BatchError when the batch file of a write cannot be found.
inline constexpr std::uint16_t BatchErrorFileNotFound = 9999;
// BatchError when a batch write stopped at a write that the controller
// answered with something else than an acknowledgement.
inline constexpr std::uint16_t BatchErrorUnknownAnswer = 9998;
// BatchError when a batch read could not write its file; the message is the
// one SAVE shows, "FILE NOT SAVED: " and the file's path.
inline constexpr std::uint16_t BatchErrorFileNotSaved = 9997;

// Saves the settable parameters as the SAVE button does: the four mode pages
// under their mode names, then the global parameters as "COMMON". False when
// the file could not be created or written.
bool saveParameters(TUIFile& uiFile, const ValueTables& tables);

// For every analog and integer row of windows 3 to 7: pending := shown and
// the write flag set.
void markParametersForWrite(const TUIFile& uiFile, ValueTables& tables);

class TBatchDriver {
public:
    TBatchDriver(_CmdLineData& cmdLine, TUIFile& uiFile, ValueTables& tables,
                 TExchange& exchange, ProtocolApi& protocol, MessageSink& messages,
                 std::ostream* progress);

    void tick();
    int state() const { return state_; }

private:
    void stepState0();
    void stepState1();
    void stepState2();
    void stepState3();
    void takeResult();
    void reportNotSaved();
    void refreshParameters();
    void reportProgress(const char* what, std::uint32_t count);
    void reportEnd();

    _CmdLineData& cmdLine_;
    TUIFile& uiFile_;
    ValueTables& tables_;
    TExchange& exchange_;
    ProtocolApi& protocol_;
    MessageSink& messages_;
    std::ostream* progress_;
    int state_ = 0;
    std::uint32_t lastReport_ = 0;
};

} // namespace kvr::app
