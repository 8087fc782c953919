#pragma once

// Trace lines on standard error (--trace): local time with microseconds,
// direction and the bytes in hex, then a note.
//   12:00:01.123456 RX 02 31 3F 03 37 35 ; #1 version
//   12:00:01.123601 TX 02 31 56 98 47 41 30 3C 3A 31 03 3B 3E ; #1

#include "kvr/sim/wire.h"

#include <string>

namespace kvr::sim {

void enableTrace(bool on);
void traceFrame(const char* direction, const Bytes& bytes, const std::string& note);
void traceNote(const std::string& note);

} // namespace kvr::sim
