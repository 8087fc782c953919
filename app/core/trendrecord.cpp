#include "kvr/app/core/trendrecord.h"

#include "kvr/app/core/csvrow.h"
#include "kvr/app/texts.h"

#include <cerrno>
#include <cstring>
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

bool endsWithLineEnd(int fd, off_t size) {
    char last = '\n';
    return size == 0 || (::pread(fd, &last, 1, size - 1) == 1 && last == '\n');
}

std::string notStartedText(const std::string& path, const std::string& reason) {
    return path + " (" + reason + ")";
}

} // namespace

TRecorder::~TRecorder() {
    stop();
}

// Opened without blocking, so that a pipe in the file's place is refused
// instead of waiting for a reader.
bool TRecorder::start(const std::string& path, const std::vector<SeriesInfo>& series,
                      std::string* error) {
    std::lock_guard lock(mutex_);
    closeLocked();
    auto fail = [&](const std::string& reason) {
        if (error) *error = notStartedText(path, reason);
        return false;
    };
    struct stat st {};
    if (::stat(path.c_str(), &st) == 0 && !S_ISREG(st.st_mode))
        return fail(text("FILE_NOT_REGULAR"));
    const int fd =
        ::open(path.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC | O_NONBLOCK, 0644);
    if (fd < 0) return fail(std::strerror(errno));
    if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
        ::close(fd);
        return fail(text("FILE_NOT_REGULAR"));
    }
    ::fcntl(fd, F_SETFL, O_APPEND);
    const std::string header = csvHeader(series);
    if (st.st_size > 0) {
        // Read through a descriptor of its own: this one only writes.
        const int reader = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
        const bool same = reader >= 0 && firstLine(reader, header.size()) + "\r\n" == header;
        brokenLine_ = reader >= 0 && !endsWithLineEnd(reader, st.st_size);
        if (reader >= 0) ::close(reader);
        if (!same) {
            ::close(fd);
            return fail(text("RECORD_OTHER_COLUMNS"));
        }
    }
    fd_ = fd;
    path_ = path;
    series_ = series;
    writeError_.clear();
    if (st.st_size == 0 && !writeLocked(header)) {
        const std::string reason = writeError_;
        closeLocked();
        return fail(reason);
    }
    return true;
}

void TRecorder::stop() {
    std::lock_guard lock(mutex_);
    closeLocked();
}

bool TRecorder::write(const Sample& sample) {
    std::lock_guard lock(mutex_);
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

void TRecorder::closeLocked() {
    if (fd_ >= 0) ::close(fd_);
    fd_ = -1;
    path_.clear();
    series_.clear();
    brokenLine_ = false;
}

// A row that went out only in part (a full disk) is ended before the next
// one, so that every later row stands on a line of its own.
bool TRecorder::writeLocked(const std::string& bytes) {
    const std::string data = brokenLine_ ? "\r\n" + bytes : bytes;
    std::size_t done = 0;
    while (done < data.size()) {
        const ssize_t n = ::write(fd_, data.data() + done, data.size() - done);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) {
            writeError_ = n < 0 ? std::strerror(errno) : "nothing written";
            brokenLine_ = brokenLine_ || done > 0;
            return false;
        }
        done += static_cast<std::size_t>(n);
    }
    brokenLine_ = false;
    writeError_.clear();
    return true;
}

} // namespace kvr::app
