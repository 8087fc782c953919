#pragma once

// The binding of the cores to the protocol server that the DxLnk exports
// work on (made by _DXLNKProtocolCreate at start-up): a request goes to it as
// one value, and the server hands its result to the request's handler. Its
// trace line is the one of the export of its code ("DXIF:DXLNKEnq5Req"), or
// "DXIF:DXLNKSendReq" for a request with terms of its own.
//
// Threads: as ProtocolApi says. Before the server is made and after it is
// destroyed no request is taken.

#include "kvr/app/core/protocolapi.h"

namespace kvr::app {

class DxLnkApi final : public ProtocolApi {
  public:
    bool submit(const protocol::Request& request, protocol::ResultHandler done) override;
    protocol::LineStatus GetLineState() override;
};

} // namespace kvr::app
