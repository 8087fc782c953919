#include "jotbox.h"

#include "kvr/clock.h"

#include <atomic>
#include <cstdio>
#include <ctime>
#include <filesystem>
#include <mutex>
#include <string>
#include <sys/syscall.h>
#include <unistd.h>

namespace {

namespace fs = std::filesystem;

// One log per process. Every member is guarded by mutex.
struct Service {
    std::mutex mutex;
    bool created = false;
    bool enabled = false;
    std::uintptr_t window = 0;
    std::string folder;
    std::string openDay; // day of the open file, "YYYYMMDD"
    std::FILE* file = nullptr;
    std::uint32_t lastFailure = 0;
    bool failed = false;
    // created && enabled, readable without the lock so that a switched-off
    // log costs nothing per line.
    std::atomic<bool> writing{false};

    void updateWriting() { writing = created && enabled; }

    void close() {
        if (file) std::fclose(file);
        file = nullptr;
        openDay.clear();
    }
};

Service& service() {
    static Service s;
    return s;
}

std::string joinFolder(std::string dir, std::string folder) {
    for (char& c : dir)
        if (c == '\\') c = '/';
    for (char& c : folder)
        if (c == '\\') c = '/';
    if (!dir.empty() && dir.back() != '/') dir += '/';
    if (!folder.empty() && folder.front() == '/') return folder;
    return dir + folder;
}

struct Stamp {
    char day[16];  // YYYYMMDD
    char text[48]; // YYYY-MM-DD hh:mm:ss.mmm
};

Stamp stampNow() {
    timespec ts{};
    clock_gettime(CLOCK_REALTIME, &ts);
    tm local{};
    localtime_r(&ts.tv_sec, &local);
    Stamp s{};
    std::strftime(s.day, sizeof s.day, "%Y%m%d", &local);
    char base[32];
    std::strftime(base, sizeof base, "%Y-%m-%d %H:%M:%S", &local);
    std::snprintf(s.text, sizeof s.text, "%s.%03ld", base, ts.tv_nsec / 1000000);
    return s;
}

// Opens the file of the given day; a folder that cannot be made or written
// is tried again at most once a second, and its lines are lost meanwhile.
bool ensureFile(Service& s, const char* day) {
    if (s.file && s.openDay == day) return true;
    if (s.failed && !kvr::tickAfter(kvr::tickMs(), s.lastFailure + 1000)) return false;
    s.close();
    std::error_code ec;
    fs::create_directories(s.folder, ec);
    std::string path = joinFolder(s.folder, std::string("jotbox-") + day + ".log");
    s.file = std::fopen(path.c_str(), "ae");
    if (!s.file) {
        s.failed = true;
        s.lastFailure = kvr::tickMs();
        return false;
    }
    s.failed = false;
    s.openDay = day;
    return true;
}

} // namespace

KVR_EXPORT void _JOTBOXSubscribe(std::uintptr_t window) {
    Service& s = service();
    std::lock_guard lock(s.mutex);
    s.window = window;
}

KVR_EXPORT void _JOTBOXCreate(const char* programDir, const char* logFolder, std::int16_t) {
    Service& s = service();
    std::lock_guard lock(s.mutex);
    s.close();
    s.folder = joinFolder(programDir ? programDir : "", logFolder ? logFolder : "");
    s.created = true;
    s.failed = false;
    s.updateWriting();
}

KVR_EXPORT void _JOTBOXEnDisReq(std::uint8_t enable) {
    Service& s = service();
    std::lock_guard lock(s.mutex);
    s.enabled = enable != 0;
    s.updateWriting();
}

KVR_EXPORT void _JOTBOXSendString(const char* line) {
    if (!line) return;
    Service& s = service();
    if (!s.writing.load(std::memory_order_relaxed)) return;
    std::string text(line); // taken before anything can fail
    thread_local const long tid = ::syscall(SYS_gettid);
    Stamp now = stampNow();
    std::lock_guard lock(s.mutex);
    if (!s.created || !s.enabled || !ensureFile(s, now.day)) return;
    std::fprintf(s.file, "%s [%ld] %s\n", now.text, tid, text.c_str());
    std::fflush(s.file);
}

KVR_EXPORT void _JOTBOXEnd() {
    Service& s = service();
    std::lock_guard lock(s.mutex);
    s.enabled = false;
    s.updateWriting();
    s.close();
}

KVR_EXPORT void _JOTBOXDestroy() {
    Service& s = service();
    std::lock_guard lock(s.mutex);
    s.close();
    s.created = false;
    s.enabled = false;
    s.updateWriting();
    s.folder.clear();
}

KVR_EXPORT void _JOTBOXUnsubscribe() {
    Service& s = service();
    std::lock_guard lock(s.mutex);
    s.window = 0;
}
