#include "kvr/app/core/cmdline.h"

#include <cstring>

namespace kvr::app {

namespace {

constexpr std::uint8_t readWriteBits = bfRead | bfWrite | bfWritePending | bfReadPending;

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

} // namespace

void _CmdLineData::setBatchMessage(const std::string& text) {
    BatchText = text;
    std::strncpy(BatchMessage, text.c_str(), sizeof BatchMessage - 1);
    BatchMessage[sizeof BatchMessage - 1] = '\0';
}

void parseCommandLine(_CmdLineData& data, const std::vector<std::string>& args) {
    for (const auto& arg : args)
        takeParameter(data, arg);
    auto& flags = data.BatchFlags;
    NoBatchReason reason = NoBatchReason::NoReadOrWrite;
    if (flags.has(bfRead) && flags.has(bfWrite)) {
        flags.clear(readWriteBits);
        reason = NoBatchReason::ReadAndWrite;
    }
    if (flags.has(bfRead | bfWrite) && data.BatchFileName.empty()) {
        flags.clear(readWriteBits);
        reason = NoBatchReason::NoFileName;
    }
    if (flags.has(bfExitAfter) && !flags.has(bfRead | bfWrite)) {
        flags.clear(bfExitAfter);
        data.NoBatch = reason;
    }
    if (flags.has(bfRead | bfWrite)) flags.set(bfBatchMode);
}

_CmdLineData& CmdLineData() {
    static _CmdLineData data;
    return data;
}

} // namespace kvr::app
