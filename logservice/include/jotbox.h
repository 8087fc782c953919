#pragma once

// The log service JotBox: seven C functions that take trace lines, and an
// eighth for the lines of the detailed trace.
//
// The log level of _JOTBOXCreate chooses what is written: at level 0 the
// lines of _JOTBOXSendString only (the events: start, end, port and line
// changes, errors, batch results); at level 1 and above also those of
// _JOTBOXSendTrace (every request and frame).
//
// Threads: _JOTBOXSendString and _JOTBOXSendTrace may be called from any
// thread at any time, also before _JOTBOXCreate and after _JOTBOXDestroy
// (the line is then dropped). The text is copied before the call returns.
// The other six functions are called by the operator program's main thread.

#include "kvr/export.h"

#include <cstdint>

// Remembers the window of the client (not used by this service).
KVR_EXPORT void _JOTBOXSubscribe(std::uintptr_t window);
// Opens the service: lines go to a daily file in programDir + logFolder.
// An empty log folder means the program directory itself. The day's file is
// written only while it is a regular file: a symbolic link or a pipe at its
// name is left untouched and the lines are lost (tried again once a second).
KVR_EXPORT void _JOTBOXCreate(const char* programDir, const char* logFolder, std::int16_t level);
// Switches writing on (nonzero) or off.
KVR_EXPORT void _JOTBOXEnDisReq(std::uint8_t enable);
// Appends one line (without line end) to the log; control characters in it,
// line breaks too, are written as \xHH, so it stays one line.
KVR_EXPORT void _JOTBOXSendString(const char* line);
// The same for a line of the detailed trace, written only at level 1 and
// above; below it the call returns at once.
KVR_EXPORT void _JOTBOXSendTrace(const char* line);
// Stops writing and closes the file.
KVR_EXPORT void _JOTBOXEnd();
// Forgets everything that _JOTBOXCreate set up.
KVR_EXPORT void _JOTBOXDestroy();
// Forgets the subscribed window.
KVR_EXPORT void _JOTBOXUnsubscribe();
