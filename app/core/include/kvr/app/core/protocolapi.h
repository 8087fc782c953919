#pragma once

// The protocol server as the cores use it: a request goes in as one value
// together with what to do with its result, and the result comes back as one
// value, once, after the request's final state. The program binds it to the
// protocol server that the DxLnk exports work on (DxLnkApi); tests put a fake
// in their place.
//
// Threads: submit() is called from the thread that runs a core (the timing
// thread, the GUI thread, or the server's own thread from within a handler).
// The handler runs on the server's thread at the moment the server takes its
// next request: it may submit the next request right there, and must not
// wait for anything that the server does. GetLineState() may be called from
// any thread.

#include "kvr/protocol/records.h"
#include "kvr/protocol/request.h"

namespace kvr::app {

class ProtocolApi {
  public:
    // Starts the request; false when the server cannot take one now (done is
    // then never called).
    virtual bool submit(const protocol::Request& request, protocol::ResultHandler done) = 0;
    // The server's port and why it cannot be used; a usable one by default.
    virtual protocol::LineStatus GetLineState() { return {}; }

  protected:
    ~ProtocolApi() = default;
};

} // namespace kvr::app
