#pragma once

#include "kvr/export.h"

#include <cstdint>

// The serial traffic monitor of the serial line library: a window that shows,
// for one port at a time, every byte the port functions sent (yellow),
// received (lime) or saw fail (red), with the port's totals, queue sizes and
// line-error counters, refreshed every 100 ms.
//
// Threads: call these on the GUI thread of a running QApplication. Called
// without one, or from another thread, they show nothing and answer 0.

// Opens the monitor modeless, showing COM1 ("no port" while COM1 is not
// open); when a monitor is already open it is brought to the front unchanged.
// 1 when a monitor is shown.
KVR_EXPORT std::uint8_t _ComShowMonitor();

// As _ComShowMonitor, then shows COM<port> (1 to 9), also in a monitor that
// was already open; a port that is not open leaves it on "no port". 0, and
// nothing shown, for a port outside 0 to 9.
KVR_EXPORT std::uint8_t _ComShowMonitorPort(std::int16_t port);

// As _ComShowMonitorPort; a monitor that opens now goes where the last one
// was closed, else beside the caller's window, whose frame is given in
// screen coordinates: right of it, left of it or below it where the screen
// has room, otherwise against the bottom edge of the screen, so that the
// window's upper part stays free. It always lies on the screen as far as it
// fits. A monitor opened by the other calls goes where the last one was
// closed, else in the middle of the screen.
KVR_EXPORT std::uint8_t _ComShowMonitorBeside(std::int16_t port, std::int32_t left,
                                              std::int32_t top, std::int32_t width,
                                              std::int32_t height);

// Sets one of the monitor's texts (Latin-1, copied) for the monitors opened
// from then on, in the caller's language; the monitor itself speaks English.
// The names: CLOSED_CAPTION and CLOSED (the box shown when it closes),
// NO_PORT (the selector's first item), RESET, PAUSE, RESUME, NOT_OPEN and
// LOST (the caption of a port that is not open, and of one whose device went
// away), and the captions of the counters BYTES_READ, BYTES_WRITTEN,
// IN_QUEUE, OUT_QUEUE, RX_OVERFLOWS, TX_FULL, PARITY_ERRORS, FRAMING_ERRORS,
// OVERRUN_ERRORS, BREAKS. 1 when the name is one of these; 0 (nothing set)
// otherwise, for a null text, or off the GUI thread.
KVR_EXPORT std::uint8_t _ComSetMonitorText(const char* name, const char* text);
