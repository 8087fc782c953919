#pragma once

// The protocol server's functions as the panel core uses them. The program
// binds them to the DxLnk exports (DxLnkApi); tests put a fake in their place.
//
// Threads: two threads call it. The exchange machine on the timing thread
// starts requests, watches the status block's Done and fetches answers; the
// batch driver on the GUI thread reads LastError and ErrorText of the status
// block once the exchange machine has ended its pass (handed over through
// the batch state bit). The server hands requests and results between its
// caller and its worker thread by itself; an implementation must allow these
// calls from any one thread at a time each.

#include "kvr/protocol/records.h"

#include <cstdint>

namespace kvr::app {

class ProtocolApi {
  public:
    // Each starts one request; false when the server cannot take one yet.
    virtual bool Force1Req() = 0;
    virtual bool VersionReq() = 0;
    virtual bool Enq5Req() = 0;
    virtual bool SndOneReq(const protocol::DataBlock& request) = 0;
    // A request to a controller of its own, with its own tries and answer
    // time-out (a scan of the bus); a server without it takes none.
    virtual bool SendReq(const protocol::AddressedRequest&) { return false; }
    // The controller that the requests go to from now on (the configured
    // network address); a server without it keeps its own.
    virtual void SetAddress(std::uint8_t) {}
    // The server's status block; null when there is no server.
    virtual protocol::DLLStat* GetDLLStatPtr() = 0;
    virtual void GetData(protocol::DataBlock& answer) = 0;
    // The server's port and why it cannot be used; a usable one by default.
    virtual protocol::LineStatus GetLineState() { return {}; }

  protected:
    ~ProtocolApi() = default;
};

} // namespace kvr::app
