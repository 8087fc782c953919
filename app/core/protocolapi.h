#pragma once

// The protocol server's functions as the user panel uses them. The program
// binds them to the DxLnk exports; tests put a fake in their place.

#include <cstdint>

#include "kvr/protocol/records.h"

namespace kvr::app {

class ProtocolApi {
public:
    // Each starts one request; false when the server cannot take one yet.
    virtual bool Force1Req() = 0;
    virtual bool VersionReq() = 0;
    virtual bool Enq5Req() = 0;
    virtual bool SndOneReq(const protocol::DataBlock& request) = 0;
    // The server's status block; null when there is no server.
    virtual protocol::DLLStat* GetDLLStatPtr() = 0;
    virtual void GetData(protocol::DataBlock& answer) = 0;

protected:
    ~ProtocolApi() = default;
};

} // namespace kvr::app
