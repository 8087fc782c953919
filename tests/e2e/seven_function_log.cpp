// A log service of the seven functions only, as another maker's could be: no
// trace function of its own, no log level. It appends each call, one line
// "<function> <text>", to the file named by SEVEN_FUNCTION_LOG; without the
// variable it drops everything.

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <mutex>

#define LOG_SERVICE_EXPORT extern "C" __attribute__((visibility("default")))

namespace {

std::mutex mutex;

void record(const char* function, const char* text) {
    std::lock_guard lock(mutex);
    static std::FILE* file = [] {
        const char* name = std::getenv("SEVEN_FUNCTION_LOG");
        return name ? std::fopen(name, "a") : nullptr;
    }();
    if (!file) return;
    std::fprintf(file, "%s %s\n", function, text ? text : "");
    std::fflush(file);
}

} // namespace

LOG_SERVICE_EXPORT void _JOTBOXSubscribe(std::uintptr_t) {
    record("_JOTBOXSubscribe", "");
}

LOG_SERVICE_EXPORT void _JOTBOXCreate(const char*, const char*, std::int16_t level) {
    char text[16];
    std::snprintf(text, sizeof text, "level %d", level);
    record("_JOTBOXCreate", text);
}

LOG_SERVICE_EXPORT void _JOTBOXEnDisReq(std::uint8_t enable) {
    record("_JOTBOXEnDisReq", enable ? "on" : "off");
}

LOG_SERVICE_EXPORT void _JOTBOXSendString(const char* line) {
    record("_JOTBOXSendString", line);
}

LOG_SERVICE_EXPORT void _JOTBOXEnd() {
    record("_JOTBOXEnd", "");
}

LOG_SERVICE_EXPORT void _JOTBOXDestroy() {
    record("_JOTBOXDestroy", "");
}

LOG_SERVICE_EXPORT void _JOTBOXUnsubscribe() {
    record("_JOTBOXUnsubscribe", "");
}
