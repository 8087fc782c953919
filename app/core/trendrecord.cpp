#include "kvr/app/core/trendrecord.h"

#include "jotbox.h"
#include "kvr/app/core/csvrow.h"
#include "kvr/app/texts.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace kvr::app {

namespace {

// The first line of the file (without its line end), at most limit bytes.
std::string firstLine(int fd, std::size_t limit) {
    std::string text(limit, '\0');
    const ssize_t got = ::pread(fd, text.data(), limit, 0);
    text.resize(got > 0 ? static_cast<std::size_t>(got) : 0);
    const std::size_t end = text.find_first_of("\r\n");
    return end == std::string::npos ? text : text.substr(0, end);
}

// What ends a line whose last byte is last: nothing after a line end, the
// LF of a CR LF cut in two, or a whole CR LF.
std::string lineEndAfter(char last) {
    return last == '\n' ? "" : last == '\r' ? "\n" : "\r\n";
}

std::string lastLineEnd(int fd, off_t size) {
    char last = '\n';
    if (size > 0 && ::pread(fd, &last, 1, size - 1) != 1) last = '\n';
    return lineEndAfter(last);
}

std::string notStartedText(const std::string& path, const std::string& reason) {
    return path + " (" + reason + ")";
}

// Why the path cannot be recorded into before anything opens it: a link,
// a pipe, a device or a folder is refused untouched.
std::string refusedEntry(const std::string& path) {
    struct stat st {};
    if (::lstat(path.c_str(), &st) != 0) return {};
    if (S_ISLNK(st.st_mode)) return text("FILE_IS_LINK");
    return S_ISREG(st.st_mode) ? std::string() : text("FILE_NOT_REGULAR");
}

std::string openErrorText(int error) {
    if (error == ELOOP) return text("FILE_IS_LINK");
    if (error == EISDIR || error == ENXIO) return text("FILE_NOT_REGULAR");
    return std::strerror(error);
}

// The file is created with O_EXCL first, so that only a file this recorder
// made is ever removed again; never through a link (O_NOFOLLOW), and never
// waiting for the reader of a pipe (O_NONBLOCK).
int openForAppend(const std::string& path, bool& created) {
    constexpr int Flags = O_WRONLY | O_APPEND | O_CLOEXEC | O_NONBLOCK | O_NOFOLLOW;
    int fd = ::open(path.c_str(), Flags | O_CREAT | O_EXCL, 0644);
    created = fd >= 0;
    if (fd < 0 && errno == EEXIST) fd = ::open(path.c_str(), Flags);
    return fd;
}

// Removes the file this recorder created while it is still empty and still
// the one at the path; anything else is left as it is.
void removeIfOwnAndEmpty(int fd, const std::string& path) {
    struct stat own {
    }, now{};
    if (::fstat(fd, &own) != 0 || own.st_size != 0) return;
    if (::lstat(path.c_str(), &now) != 0 || now.st_dev != own.st_dev || now.st_ino != own.st_ino)
        return;
    ::unlink(path.c_str());
}

std::size_t nameStart(std::string_view path) {
    const std::size_t slash = path.rfind('/');
    return slash == std::string_view::npos ? 0 : slash + 1;
}

bool takenField(char c) {
    return c == 'Y' || c == 'm' || c == 'd' || c == 'H' || c == '%';
}

} // namespace

std::string badDateField(std::string_view path) {
    for (std::size_t i = nameStart(path); i < path.size(); ++i) {
        if (path[i] != '%') continue;
        if (i + 1 == path.size() || !takenField(path[i + 1])) return std::string(path.substr(i, 2));
        ++i;
    }
    return {};
}

std::string datedPath(std::string_view path, std::int64_t time) {
    const std::size_t start = nameStart(path);
    if (path.find('%', start) == std::string_view::npos) return std::string(path);
    const auto t = static_cast<std::time_t>(time);
    std::tm local{};
    ::localtime_r(&t, &local);
    std::string out(path.substr(0, start));
    for (std::size_t i = start; i < path.size(); ++i) {
        if (path[i] != '%' || i + 1 == path.size()) {
            out += path[i];
            continue;
        }
        char field[16] = "";
        switch (path[++i]) {
        case 'Y': std::snprintf(field, sizeof field, "%04d", local.tm_year + 1900); break;
        case 'm': std::snprintf(field, sizeof field, "%02d", local.tm_mon + 1); break;
        case 'd': std::snprintf(field, sizeof field, "%02d", local.tm_mday); break;
        case 'H': std::snprintf(field, sizeof field, "%02d", local.tm_hour); break;
        case '%': std::snprintf(field, sizeof field, "%%"); break;
        default: std::snprintf(field, sizeof field, "%%%c", path[i]); break;
        }
        out += field;
    }
    return out;
}

std::int64_t TRecorder::currentTime() {
    return static_cast<std::int64_t>(std::time(nullptr));
}

TRecorder::~TRecorder() {
    stop();
}

bool TRecorder::start(const std::string& path, const std::vector<SeriesInfo>& series,
                      std::string* error, std::int64_t now) {
    std::lock_guard lock(mutex_);
    closeLocked();
    auto fail = [&](const std::string& file, const std::string& reason) {
        if (error) *error = notStartedText(file, reason);
        closeLocked();
        return false;
    };
    if (const std::string field = badDateField(path); !field.empty())
        return fail(path, text("RECORD_BAD_DATE_FIELD") + ": " + field);
    const std::string file = datedPath(path, now);
    series_ = series;
    std::string reason;
    if (!openLocked(file, reason)) return fail(file, reason);
    if (file != path) pattern_ = path;
    return true;
}

// Opens path for the series' rows, the header written when the file is
// empty; on success it is the recording's file.
bool TRecorder::openLocked(const std::string& path, std::string& reason) {
    if (std::string refused = refusedEntry(path); !refused.empty()) {
        reason = std::move(refused);
        return false;
    }
    bool created = false;
    const int fd = openForAppend(path, created);
    if (fd < 0) {
        reason = openErrorText(errno);
        return false;
    }
    struct stat st {};
    if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
        ::close(fd);
        reason = text("FILE_NOT_REGULAR");
        return false;
    }
    ::fcntl(fd, F_SETFL, O_APPEND);
    const std::string header = csvHeader(series_);
    std::string lineEnd;
    if (st.st_size > 0) {
        // Read through a descriptor of its own: this one only writes.
        const int reader = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOFOLLOW);
        const bool same = reader >= 0 && firstLine(reader, header.size()) + "\r\n" == header;
        if (reader >= 0) lineEnd = lastLineEnd(reader, st.st_size);
        if (reader >= 0) ::close(reader);
        if (!same) {
            ::close(fd);
            reason = text("RECORD_OTHER_COLUMNS");
            return false;
        }
    }
    fd_ = fd;
    path_ = path;
    lineEnd_ = lineEnd;
    writeError_.clear();
    if (st.st_size == 0 && !writeLocked(header)) {
        reason = writeError_;
        if (created) removeIfOwnAndEmpty(fd_, path);
        ::close(fd_);
        fd_ = -1;
        return false;
    }
    return true;
}

void TRecorder::stop() {
    std::lock_guard lock(mutex_);
    closeLocked();
}

bool TRecorder::write(const Sample& sample) {
    std::lock_guard lock(mutex_);
    if (!pattern_.empty()) {
        const std::string file = datedPath(pattern_, sample.time);
        if (fd_ < 0 || file != path_) {
            if (fd_ >= 0) ::close(fd_);
            fd_ = -1;
            path_ = file;
            lineEnd_.clear();
            std::string reason;
            if (!openLocked(file, reason)) {
                writeError_ = reason;
                return false;
            }
            _JOTBOXSendString(("RECORDING NEXT FILE: " + file).c_str());
        }
    }
    if (fd_ < 0) return true;
    return writeLocked(csvRow(sample, series_));
}

std::string TRecorder::path() const {
    std::lock_guard lock(mutex_);
    return path_;
}

std::string TRecorder::writeError() const {
    std::lock_guard lock(mutex_);
    return writeError_;
}

TRecorder::State TRecorder::state() const {
    std::lock_guard lock(mutex_);
    return {path_, writeError_};
}

void TRecorder::closeLocked() {
    if (fd_ >= 0) ::close(fd_);
    fd_ = -1;
    path_.clear();
    pattern_.clear();
    series_.clear();
    lineEnd_.clear();
}

// A row that went out only in part (a full disk) is ended before the next
// one, so that every later row stands on a line of its own.
bool TRecorder::writeLocked(const std::string& bytes) {
    const std::string data = lineEnd_ + bytes;
    std::size_t done = 0;
    while (done < data.size()) {
        const ssize_t n = ::write(fd_, data.data() + done, data.size() - done);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) {
            writeError_ = n < 0 ? std::strerror(errno) : "nothing written";
            if (done > 0) lineEnd_ = lineEndAfter(data[done - 1]);
            return false;
        }
        done += static_cast<std::size_t>(n);
    }
    lineEnd_.clear();
    writeError_.clear();
    return true;
}

} // namespace kvr::app
