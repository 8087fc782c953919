#include "jotbox.h"

#include "kvr/clock.h"
#include "kvr/controltext.h"

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <ctime>
#include <fcntl.h>
#include <filesystem>
#include <memory>
#include <mutex>
#include <spdlog/details/log_msg.h>
#include <spdlog/sinks/rotating_file_sink.h>
#include <string>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>
#include <vector>

// The bound on the log's size: the daily files are cut into parts of at most
// MaxFileBytes, and at most MaxFiles parts of all days are kept, the oldest
// removed first. A line is never cut: one that does not fit any more starts
// the next part. A build may set smaller numbers (the tests do).
#ifndef JOTBOX_MAX_FILE_BYTES
#define JOTBOX_MAX_FILE_BYTES (20u * 1024u * 1024u)
#endif
#ifndef JOTBOX_MAX_FILES
#define JOTBOX_MAX_FILES 10
#endif

namespace {

namespace fs = std::filesystem;

constexpr std::size_t MaxFileBytes = JOTBOX_MAX_FILE_BYTES;
constexpr std::size_t MaxFiles = JOTBOX_MAX_FILES;
// A day's parts rotate within one sink: jotbox-DAY.log is the newest,
// jotbox-DAY.1.log the one before, and so on.
static_assert(MaxFiles >= 2, "the newest part and at least one before it");

using Sink = spdlog::sinks::rotating_file_sink_st;

// One log per process. Every member is guarded by mutex.
struct Service {
    std::mutex mutex;
    bool created = false;
    bool enabled = false;
    std::uintptr_t window = 0;
    std::string folder;
    std::string openDay; // day of the open file, "YYYYMMDD"
    std::shared_ptr<Sink> file;
    std::uint32_t lastFailure = 0;
    bool failed = false;
    std::int16_t level = 0;
    // created && enabled, readable without the lock so that a switched-off
    // log costs nothing per line; tracing is that at level 1 and above.
    std::atomic<bool> writing{false};
    std::atomic<bool> tracing{false};

    void updateWriting() {
        writing = created && enabled;
        tracing = created && enabled && level >= 1;
    }

    void close() {
        file.reset();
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

// A part of the log: its day and its number within the day (0 the newest).
struct Part {
    std::string day;
    unsigned index = 0;
    fs::path path;
};

// "jotbox-YYYYMMDD.log" or "jotbox-YYYYMMDD.N.log"; anything else is not ours.
bool parsePart(const fs::path& path, Part& part) {
    const std::string name = path.filename().string();
    if (name.size() < 19 || name.compare(0, 7, "jotbox-") != 0 ||
        name.compare(name.size() - 4, 4, ".log") != 0)
        return false;
    part.day = name.substr(7, 8);
    if (!std::all_of(part.day.begin(), part.day.end(), [](char c) { return c >= '0' && c <= '9'; }))
        return false;
    const std::string rest = name.substr(15, name.size() - 19);
    if (rest.empty()) {
        part.index = 0;
    } else if (rest.size() > 1 && rest[0] == '.' &&
               std::all_of(rest.begin() + 1, rest.end(),
                           [](char c) { return c >= '0' && c <= '9'; })) {
        part.index = static_cast<unsigned>(std::stoul(rest.substr(1, 9)));
    } else {
        return false;
    }
    part.path = path;
    return true;
}

// Removes the oldest parts of all days until at most MaxFiles are left.
void removeOldestParts(const std::string& folder) {
    std::vector<Part> parts;
    std::error_code ec;
    for (const auto& entry : fs::directory_iterator(folder, ec)) {
        Part part;
        if (entry.is_regular_file(ec) && parsePart(entry.path(), part)) parts.push_back(part);
    }
    if (parts.size() <= MaxFiles) return;
    std::sort(parts.begin(), parts.end(), [](const Part& a, const Part& b) {
        return a.day != b.day ? a.day < b.day : a.index > b.index;
    });
    for (std::size_t i = 0; i + MaxFiles < parts.size(); ++i)
        fs::remove(parts[i].path, ec);
}

// The log writes only a regular file: a link at the day's name (which would
// send the lines elsewhere) or a pipe (which would block every thread that
// logs) is refused untouched. The library opens the file by its name again,
// so it is made here first, and what the library opened is checked as well.
void requireRegularFile(const std::string& path) {
    const int fd = ::open(
        path.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC, 0644);
    if (fd < 0) throw std::runtime_error("cannot open");
    struct stat st {};
    const bool regular = ::fstat(fd, &st) == 0 && S_ISREG(st.st_mode);
    ::close(fd);
    if (!regular) throw std::runtime_error("not a regular file");
}

void requireOpenedRegular(const std::string& path, std::FILE* file) {
    struct stat st {
    }, entry{};
    if (!file || ::fstat(::fileno(file), &st) != 0 || !S_ISREG(st.st_mode) ||
        ::lstat(path.c_str(), &entry) != 0 || S_ISLNK(entry.st_mode))
        throw std::runtime_error("not a regular file");
}

// Opens the file of the given day; a folder that cannot be made or written,
// or a day's file that is no regular file, is tried again at most once a
// second, and its lines are lost meanwhile. Each part that is opened (the
// day's first, or the next after a rotation) makes room for itself among the
// parts kept.
bool ensureFile(Service& s, const char* day) {
    if (s.file && s.openDay == day) return true;
    if (s.failed && !kvr::tickAfter(kvr::tickMs(), s.lastFailure + 1000)) return false;
    s.close();
    std::error_code ec;
    fs::create_directories(s.folder, ec);
    const std::string folder = s.folder.empty() ? "./" : joinFolder(s.folder, "");
    std::string path = folder + "jotbox-" + day + ".log";
    try {
        // The library tries a failing open again several times with sleeps:
        // a folder that cannot be written is not handed to it.
        if (::access(folder.c_str(), W_OK | X_OK) != 0) throw std::runtime_error("not writable");
        requireRegularFile(path);
        spdlog::file_event_handlers handlers;
        handlers.after_open = [folder](const spdlog::filename_t& name, std::FILE* file) {
            requireOpenedRegular(name, file);
            removeOldestParts(folder);
        };
        s.file = std::make_shared<Sink>(path, MaxFileBytes, MaxFiles - 1, false, handlers);
        s.file->set_pattern("%v");
    } catch (const std::exception&) {
        s.file.reset();
        s.failed = true;
        s.lastFailure = kvr::tickMs();
        return false;
    }
    s.failed = false;
    s.openDay = day;
    return true;
}

// A failure of the file (a rotation that could not rename) closes it; the
// next line opens it again, at most once a second.
void writeLine(Service& s, const std::string& line) {
    try {
        s.file->log(spdlog::details::log_msg(spdlog::string_view_t(), spdlog::level::info,
                                             spdlog::string_view_t(line)));
        s.file->flush();
    } catch (const std::exception&) {
        s.close();
        s.failed = true;
        s.lastFailure = kvr::tickMs();
    }
}

} // namespace

KVR_EXPORT void _JOTBOXSubscribe(std::uintptr_t window) {
    Service& s = service();
    std::lock_guard lock(s.mutex);
    s.window = window;
}

KVR_EXPORT void _JOTBOXCreate(const char* programDir, const char* logFolder, std::int16_t level) {
    Service& s = service();
    std::lock_guard lock(s.mutex);
    s.close();
    s.folder = joinFolder(programDir ? programDir : "", logFolder ? logFolder : "");
    s.level = level;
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

namespace {

void sendLine(Service& s, const char* line) {
    // Taken before anything can fail; one line whatever the text holds.
    const std::string text = kvr::escapeControls(line, kvr::LineBreaks::Escape);
    thread_local const long tid = ::syscall(SYS_gettid);
    Stamp now = stampNow();
    std::lock_guard lock(s.mutex);
    if (!s.created || !s.enabled || !ensureFile(s, now.day)) return;
    char head[96];
    std::snprintf(head, sizeof head, "%s [%ld] ", now.text, tid);
    writeLine(s, head + text);
}

} // namespace

KVR_EXPORT void _JOTBOXSendString(const char* line) {
    Service& s = service();
    if (line && s.writing.load(std::memory_order_relaxed)) sendLine(s, line);
}

KVR_EXPORT void _JOTBOXSendTrace(const char* line) {
    Service& s = service();
    if (line && s.tracing.load(std::memory_order_relaxed)) sendLine(s, line);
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
    s.level = 0;
    s.updateWriting();
    s.folder.clear();
}

KVR_EXPORT void _JOTBOXUnsubscribe() {
    Service& s = service();
    std::lock_guard lock(s.mutex);
    s.window = 0;
}
