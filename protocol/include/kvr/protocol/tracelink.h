#pragma once

// The detailed trace of the protocol server (every request, step and frame)
// and the log service that takes it.
//
// Any log service with the seven functions may stand in for ours; only ours,
// JotBox, has the eighth, _JOTBOXSendTrace, which writes a trace line only at
// log level 1 and above. The server therefore does not link that function: it
// looks it up once, when its library is loaded, and hands trace lines to it
// when the log service in the process has it, else to _JOTBOXSendString, so
// that another log service gets every line at every level.
//
// Threads: sendTrace may be called from any thread (the client's and the
// worker's); the lookup is done before the first call returns and never again.

namespace kvr::protocol {

// Hands one line of the detailed trace to the log service.
void sendTrace(const char* line);

} // namespace kvr::protocol
