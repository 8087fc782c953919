#pragma once

// What the exported interface of the protocol server offers inside the
// module, beside its exported functions.
//
// Threads: called by the client, like the exported functions.

#include "dxmng.h"

namespace kvr::protocol {

// The clock that _DXLNKProtocolCreate hands to the worker it creates: the
// real one unless set otherwise. A program that links the server's code
// itself (the time-out tests) sets its own, so that deadlines pass without
// real waiting.
void setWorkerClock(TimeSource now);

} // namespace kvr::protocol
