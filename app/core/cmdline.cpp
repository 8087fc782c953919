/*
 * Reads the command-line switches into the shared _CmdLineData, then settles which batch, if any,
 * may run. takeParameter stores each switch. parseCommandLine drops batch requests that conflict
 * or lack a file name and records why. refuseDroppedParameters finally names parameters that would
 * otherwise be ignored without notice.
 */
#include "kvr/app/core/cmdline.h"

#include <cstring>

namespace kvr::app {

namespace {

// Every read and write bit, cleared together whenever a batch is refused.
constexpr std::uint8_t readWriteBits = bfRead | bfWrite | bfWritePending | bfReadPending;

// A switch is a slash and one case-sensitive letter, and the rest of the argument is its value,
// possibly empty. Other arguments and letters are ignored, and a later switch that sets the same
// field overwrites the earlier one.
void takeParameter(_CmdLineData& data, const std::string& arg) {
    if (arg.size() < 2 || arg[0] != '/') return;
    const std::string value = arg.substr(2);
    switch (arg[1]) {
    case 'S': data.UIFileName = value; break;
    case 'W':
        data.BatchFlags.set(bfWritePending | bfWrite);
        data.BatchFileName = value;
        break;
    case 'R':
        data.BatchFlags.set(bfRead | bfReadPending);
        data.BatchFileName = value;
        break;
    case 'C':
    case 'U':
        data.Compare = arg[1] == 'C' ? CompareMode::Compare : CompareMode::Update;
        data.BatchFileName = value;
        break;
    case 'X': data.BatchFlags.set(bfExitAfter); break;
    case 'D': data.ListPorts = true; break;
    case 'L': data.RecordFileName = value; break;
    case 'V': data.WriteValidRows = true; break;
    case 'B':
        data.Scan = true;
        data.ScanRange = value;
        break;
    case 'T': data.ScanTimeout = value; break;
    case 'M':
        data.Publish = true;
        data.PublishTarget = value;
        break;
    case 'A':
        data.ManyAddresses = true;
        data.AddressText = value;
        break;
    default: break;
    }
}

std::string joined(const std::vector<std::string>& parameters) {
    std::string line;
    for (const std::string& parameter : parameters)
        line += (line.empty() ? "" : " ") + parameter;
    return line;
}

// The first of the command lines that would drop a parameter silently: a
// later /A would replace the earlier list, a scan runs alone, and /T alone
// would scan at the line's own time-out.
void refuseDroppedParameters(_CmdLineData& data, const std::vector<std::string>& args) {
    // Cleared first, so a refusal from an earlier parse does not remain.
    data.RefusedParameters.clear();
    data.RefusedKey.clear();
    std::vector<std::string> lists, scans, batches, emptyTimeouts;
    for (const auto& arg : args) {
        if (arg.size() < 2 || arg[0] != '/') continue;
        switch (arg[1]) {
        case 'A': lists.push_back(arg); break;
        case 'B': scans.push_back(arg); break;
        case 'R':
        case 'W':
        case 'C':
        case 'U': batches.push_back(arg); break;
        case 'T':
            if (arg.size() == 2) emptyTimeouts.push_back(arg);
            break;
        default: break;
        }
    }
    const auto refuse = [&data](const std::vector<std::string>& parameters, const char* key) {
        data.RefusedParameters = joined(parameters);
        data.RefusedKey = key;
    };
    // Only the first matching case is recorded: two address lists come before a scan beside a
    // batch, which comes before an empty /T.
    if (lists.size() > 1) {
        refuse(lists, "CMDLINE_TWO_ADDRESS_LISTS");
    } else if (!scans.empty() && !batches.empty()) {
        scans.insert(scans.end(), batches.begin(), batches.end());
        refuse(scans, "CMDLINE_SCAN_WITH_BATCH");
    } else if (!emptyTimeouts.empty()) {
        refuse(emptyTimeouts, "CMDLINE_NO_VALUE");
    }
}

} // namespace

void _CmdLineData::setBatchMessage(const std::string& text) {
    BatchText = text;
    // The fixed buffer takes at most its size less one character and is always terminated, so a
    // long text is cut there.
    std::strncpy(BatchMessage, text.c_str(), sizeof BatchMessage - 1);
    BatchMessage[sizeof BatchMessage - 1] = '\0';
}

void parseCommandLine(_CmdLineData& data, const std::vector<std::string>& args) {
    // takeParameter keeps only the last of /C and /U, so both are tracked here to see them
    // together.
    bool compare = false, update = false;
    for (const auto& arg : args) {
        takeParameter(data, arg);
        compare = compare || arg.rfind("/C", 0) == 0;
        update = update || arg.rfind("/U", 0) == 0;
    }
    auto& flags = data.BatchFlags;
    // Kept in NoBatch only when /X asks to exit after a batch that will not run.
    NoBatchReason reason = NoBatchReason::NoReadOrWrite;
    // /C and /U stand alone: beside each other or beside /R or /W no batch
    // starts, nor without a file name.
    if (data.Compare != CompareMode::None) {
        if ((compare && update) || flags.has(bfRead | bfWrite))
            reason = NoBatchReason::TwoBatches;
        else if (data.BatchFileName.empty())
            reason = NoBatchReason::CompareNoFileName;
        else
            reason = NoBatchReason::None;
        if (reason != NoBatchReason::None) {
            data.Compare = CompareMode::None;
            flags.clear(readWriteBits);
        }
    }
    // With "/Rdata /Wdata /X" the flags are cleared here, no batch remains, /X is dropped below
    // and NoBatch becomes ReadAndWrite.
    if (flags.has(bfRead) && flags.has(bfWrite)) {
        flags.clear(readWriteBits);
        reason = NoBatchReason::ReadAndWrite;
    }
    if (flags.has(bfRead | bfWrite) && data.BatchFileName.empty()) {
        flags.clear(readWriteBits);
        reason = NoBatchReason::NoFileName;
    }
    const bool batch = flags.has(bfRead | bfWrite) || data.Compare != CompareMode::None;
    if (flags.has(bfExitAfter) && !batch) {
        flags.clear(bfExitAfter);
        data.NoBatch = reason;
    }
    if (batch) flags.set(bfBatchMode);
    // Runs on the raw arguments and does not change the flags set above.
    refuseDroppedParameters(data, args);
}

_CmdLineData& CmdLineData() {
    // One instance for the process, built on the first call.
    static _CmdLineData data;
    return data;
}

} // namespace kvr::app
