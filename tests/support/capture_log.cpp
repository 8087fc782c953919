/*
 * Stands in for the log service's exported functions, so that tests can see what the code under
 * test sends. Both send functions append their line to the shared list of lines, storing a null
 * line as an empty string, and the string sender also appends it to the event list. Each of the
 * other entry points records only its own name. One mutex guards all three lists, so each reader
 * returns a copy taken under the lock.
 */
#include "capture_log.h"

#include "jotbox.h"

#include <mutex>

namespace {

std::mutex mutex;
std::vector<std::string> lines;
std::vector<std::string> eventLines;
std::vector<std::string> calls;

void record(const char* call) {
    std::lock_guard lock(mutex);
    calls.emplace_back(call);
}

} // namespace

namespace kvr::test {

std::vector<std::string> capturedLines() {
    std::lock_guard lock(mutex);
    return lines;
}

std::vector<std::string> capturedCalls() {
    std::lock_guard lock(mutex);
    return calls;
}

std::vector<std::string> capturedEventLines() {
    std::lock_guard lock(mutex);
    return eventLines;
}

// All three lists are emptied under one lock, so a test that clears first cannot see lines or
// calls left by an earlier test.
void clearCapturedLines() {
    std::lock_guard lock(mutex);
    lines.clear();
    eventLines.clear();
    calls.clear();
}

} // namespace kvr::test

KVR_EXPORT void _JOTBOXSubscribe(std::uintptr_t) {
    record("_JOTBOXSubscribe");
}
KVR_EXPORT void _JOTBOXCreate(const char*, const char*, std::int16_t) {
    record("_JOTBOXCreate");
}
KVR_EXPORT void _JOTBOXEnDisReq(std::uint8_t) {
    record("_JOTBOXEnDisReq");
}
KVR_EXPORT void _JOTBOXSendString(const char* line) {
    std::lock_guard lock(mutex);
    lines.emplace_back(line ? line : "");
    eventLines.emplace_back(line ? line : "");
}
KVR_EXPORT void _JOTBOXSendTrace(const char* line) {
    std::lock_guard lock(mutex);
    lines.emplace_back(line ? line : "");
}
KVR_EXPORT void _JOTBOXEnd() {
    record("_JOTBOXEnd");
}
KVR_EXPORT void _JOTBOXDestroy() {
    record("_JOTBOXDestroy");
}
KVR_EXPORT void _JOTBOXUnsubscribe() {
    record("_JOTBOXUnsubscribe");
}
