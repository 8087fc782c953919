#pragma once

// The binding of the cores to the protocol server's exports. A request on the
// server's terms goes to the export of its code, after _DXLNKSetConfig when
// its controller is not the one the server was last given; any other request
// goes through _DXLNKSendReq. The server's completion message tells that the
// request has ended: the binding then builds its one result from the status
// block, the answer block and the line state, clears Done and calls the
// request's handler.
//
// Threads: submit() from any thread, one request at a time: a request is
// refused until the one before has been handed over. completionMessage()
// runs on the server's worker, which counts as asleep then; the handler runs
// there, without the binding's lock, so it may submit the next request.

#include "kvr/app/core/protocolapi.h"

#include <cstdint>
#include <mutex>
#include <optional>

namespace kvr::app {

class DxLnkApi final : public ProtocolApi {
  public:
    // The controller start-up handed to the server (_DXLNKSetConfig). Until
    // told, the first request on the server's terms is taken to go there.
    void configured(std::uint8_t address);

    bool submit(const protocol::Request& request, protocol::ResultHandler done) override;
    protocol::LineStatus GetLineState() override;
    void completionMessage() override;

  private:
    bool start(const protocol::Request& request);
    protocol::Result result();

    std::mutex mutex_;
    std::optional<std::uint8_t> address_; // the server's address, as last set
    bool busy_ = false;                   // a request whose result is not handed over
    protocol::Request current_;
    protocol::ResultHandler done_;
    std::uint32_t goodAnswers_ = 0; // the status block's count at the last result
};

} // namespace kvr::app
