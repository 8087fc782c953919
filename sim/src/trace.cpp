/*
 * Writes trace lines to standard error, each prefixed with the local time to the microsecond, and
 * only after enableTrace(true). traceFrame prints a direction, the frame as hex bytes and an
 * optional "; note", while traceNote prefixes its text with "-- ".
 */
#include "kvr/sim/trace.h"

#include <cstdio>
#include <ctime>
#include <sys/time.h>

namespace kvr::sim {

namespace {

bool traceOn = false;

// Gives "HH:MM:SS.uuuuuu " with a trailing space, e.g. "09:05:03.000120 ".
std::string stamp() {
    timeval tv{};
    gettimeofday(&tv, nullptr);
    tm local{};
    localtime_r(&tv.tv_sec, &local);
    char text[32];
    std::snprintf(text, sizeof text, "%02d:%02d:%02d.%06ld ", local.tm_hour, local.tm_min,
                  local.tm_sec, static_cast<long>(tv.tv_usec));
    return text;
}

void emit(const std::string& line) {
    std::fputs((stamp() + line + "\n").c_str(), stderr);
}

} // namespace

void enableTrace(bool on) {
    traceOn = on;
}

void traceFrame(const char* direction, const Bytes& bytes, const std::string& note) {
    if (traceOn) emit(direction + (" " + hexDump(bytes)) + (note.empty() ? "" : " ; " + note));
}

void traceNote(const std::string& note) {
    if (traceOn) emit("-- " + note);
}

} // namespace kvr::sim
