/*
 * Implements two sinks: log lines go to _JOTBOXSendString, and messages are printed to stderr as
 * "caption: text" through terminalText.
 */
#include "kvr/app/sinks.h"

#include "jotbox.h"
#include "kvr/app/encoding.h"

#include <cstdio>

namespace kvr::app {

void JotBoxLog::line(const std::string& text) {
    _JOTBOXSendString(text.c_str());
}

void StderrMessages::show(const std::string& caption, const std::string& text, bool) {
    std::fprintf(stderr, "%s\n", terminalText(caption + ": " + text).c_str());
}

} // namespace kvr::app
