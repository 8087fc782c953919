#pragma once

#include "kvr/export.h"

#include <cstdint>

// The serial line library: ten port slots, where the port number is the slot
// index and slot n serves COMn (slot 0 names no port). COMn is the entry
// "COMn" in the folder named by LINEDRV_DEVICE_DIR, else in the "dev" folder
// beside the program, else /dev/ttyS<n-1>.
//
// Port numbers outside 0 to 9, result indices outside 0 to 9 and line codes
// other than 1 (RTS) and 2 (DTR) answer 0 and change nothing. Nothing waits
// for input except _ComWaitInput.
//
// Threads: the calls for one port come from one thread at a time (in this
// system the protocol server's worker). The traffic monitor may read and reset
// the slots' statistics and history from the GUI thread meanwhile, and any
// thread may call _ComBreakWait and _ComGetLineState.
//
// A port whose device goes away while open (hang-up, or a read, write or
// status query failing as a gone device fails) is marked lost and its handle
// is closed at once; reads and writes then answer 0 as on a closed port, and
// a new _ComOpen takes the device again once it is back.

// Opens and configures COM<port>. 1 when the settings were applied and read
// back; 0 otherwise (the device may still be open when only the settings
// failed). Parity 0 none, 1 odd, 2 even, 3 mark, 4 space; stop bits 0 one,
// 1 one and a half, 2 two.
KVR_EXPORT std::uint32_t _ComOpen(std::uint8_t port, std::uint16_t baud, std::uint8_t parity,
                                  std::uint8_t byteSize, std::uint8_t stopBits);
// 1 when the device was closed; the slot is closed afterwards in any case.
KVR_EXPORT std::uint8_t _ComClose(std::int16_t port);
// Bytes written, or 0 when the write failed or the port is closed.
KVR_EXPORT std::int32_t _ComWriteStr(std::int16_t port, const std::uint8_t* data,
                                     std::int32_t count);
// Bytes read; 0 at once when nothing waits or the port is closed.
KVR_EXPORT std::int32_t _ComReadStr(std::int16_t port, std::uint8_t* buffer, std::int32_t count);
// Result slot index (0 handle, 1 close, 2 apply settings, 3 read settings
// back, 4 write, 5 read, 6 line-error mask; 7 to 9 always 0).
KVR_EXPORT std::int32_t _ComGetResult(std::int16_t port, std::int16_t index);
// Bytes in the driver's input queue after a fresh status update; 0 when closed.
KVR_EXPORT std::uint16_t _ComInQueue(std::int16_t port);
// Bytes in the driver's output queue after a fresh status update; 0 when closed.
KVR_EXPORT std::uint16_t _ComOutQueue(std::int16_t port);
// Raises (SetLine) or lowers (ClearLine) line 1 RTS or 2 DTR; nonzero when done.
KVR_EXPORT std::int32_t _ComSetLine(std::int16_t port, std::int16_t line);
KVR_EXPORT std::int32_t _ComClearLine(std::int16_t port, std::int16_t line);
// 1 as soon as a byte waits, 0 after ms without one. A closed, unknown or
// hung-up port answers 0 after ms as well, without using the processor. A
// port that is lost or could not be opened keeps its own schedule of tries
// and answers 2 when the moment to open it again has come: at once after the
// loss (a gateway: no sooner than a quarter of a second after the open the
// loss ended); a quarter of a second after a failed open of a busy device or
// a gateway; a quarter of a second after the last try when something changes
// where its device can appear (the folder of its COMn entry, /dev,
// /dev/serial/by-id). Each moment is told once. Without news a missing
// device is worth a try every second, which ComLineState::RetryDue tells (the
// caller tries at the end of its own wait); only a wait that runs on half a
// second past it is ended with 2.
KVR_EXPORT std::int32_t _ComWaitInput(std::int16_t port, std::int32_t ms);
// Ends a _ComWaitInput on the port that is waiting now, from any thread, or
// else the next one at once (0 for that wait). Answers 1, or 0 for a port
// outside the table.
KVR_EXPORT std::int32_t _ComBreakWait(std::int16_t port);

// Where a port stands with its device, and why it cannot be used.
struct ComLineState {
    std::int32_t State;       // 0 closed, 1 open, 2 lost (went away while open), 3 the open failed
    std::int32_t Cause;       // kvr::PortCause: 0 none, 1 not present, 2 busy, 3 no permission,
                              // 4 lost, 5 settings refused, 6 another error; no serial device:
                              // 7 a regular file, 8 a folder, 9 a character device that is no
                              // terminal (/dev/null, /dev/zero), 10 a pipe, socket or block device
    std::int32_t Error;       // the errno behind the cause, 0 when none
    char Device[256];         // the path COMn was opened as (for a missing permission, the
                              // device it leads to), cut to fit
    char Group[64];           // the group owning the device, when the permission is missing;
                              // for a gateway's cause the gateway, with the words it sent
                              // before it closed the connection ("(Port already in use)")
    std::int32_t RoundTripUs; // an open gateway port: the network's round trip to the
                              // gateway, measured when it opened (microseconds); else 0
    std::int32_t RetryDue;    // not open: 1 when another _ComOpen is worth it now
};
// Fills state for the port; 1, or 0 for a port outside the table.
KVR_EXPORT std::int32_t _ComGetLineState(std::int16_t port, ComLineState* state);
