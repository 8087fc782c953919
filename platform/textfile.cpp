/*
 * Path helpers and file input and output that tolerate letter-case mismatches in paths.
 * resolvePath replaces each missing path component with an existing entry that differs only in
 * case, and every test, read and write below goes through it. readFile reads only regular files,
 * up to a size limit. TextOut writes a replacement into a temporary file beside the target and
 * renames it over the target on close, keeping the target's permission bits. Calls must come in
 * the order open, write, close; abandon, or a failed close, removes the temporary file.
 */
#include "kvr/textfile.h"

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <utility>

namespace kvr {

namespace {

// Only ASCII letters are folded; other bytes, including UTF-8 sequences, must match exactly.
char lowerAscii(char c) {
    return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c;
}

bool sameIgnoringCase(std::string_view a, std::string_view b) {
    return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
               return lowerAscii(x) == lowerAscii(y);
           });
}

// lstat does not follow links, so a dangling link still counts as existing.
bool exists(const std::string& path) {
    struct stat st;
    return ::lstat(path.c_str(), &st) == 0;
}

// The entry of the folder whose name equals name but for letter case, first in
// name order; empty when there is none.
std::string caseVariant(const std::string& folder, std::string_view name) {
    // An empty folder means the working folder; an unreadable folder gives no variant.
    DIR* dir = ::opendir(folder.empty() ? "." : folder.c_str());
    if (!dir) return {};
    std::string best;
    while (const dirent* entry = ::readdir(dir)) {
        std::string_view candidate(entry->d_name);
        // If both "Readme" and "README" match "readme", "README" wins because 'E' sorts before
        // 'e'.
        if (sameIgnoringCase(candidate, name) && (best.empty() || candidate < best))
            best = candidate;
    }
    ::closedir(dir);
    return best;
}

bool writeAll(int fd, std::string_view bytes) {
    while (!bytes.empty()) {
        ssize_t n = ::write(fd, bytes.data(), bytes.size());
        // A write interrupted by a signal is retried; a write of zero bytes counts as failure, so
        // the loop cannot spin forever.
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return false;
        bytes.remove_prefix(static_cast<std::size_t>(n));
    }
    return true;
}

bool writeFile(const std::string& path, std::string_view bytes, int flags) {
    // Mode 0644, reduced by the umask, applies only when the file is created.
    int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_CLOEXEC | flags, 0644);
    if (fd < 0) return false;
    bool ok = writeAll(fd, bytes);
    // A failed close fails the call even when every write succeeded.
    return (::close(fd) == 0) && ok;
}

} // namespace

// Each part has its backslashes turned into slashes and its outer slashes removed, and a part made
// only of slashes is skipped. joinPath("/data", {"\\logs\\", "a.txt"}) gives "/data/logs/a.txt".
std::string joinPath(std::string_view base, std::initializer_list<std::string_view> parts) {
    std::string path(base);
    for (std::string_view part : parts) {
        std::string piece(part);
        std::replace(piece.begin(), piece.end(), '\\', '/');
        auto first = piece.find_first_not_of('/');
        if (first == std::string::npos) continue;
        piece = piece.substr(first, piece.find_last_not_of('/') - first + 1);
        if (!path.empty() && path.back() != '/') path += '/';
        path += piece;
    }
    return path;
}

std::string resolvePath(const std::string& path) {
    // A path that exists as written is returned unchanged without scanning any folder.
    if (path.empty() || exists(path)) return path;
    std::string done = path.front() == '/' ? "/" : "";
    std::size_t pos = done.size();
    while (pos < path.size()) {
        std::size_t end = path.find('/', pos);
        if (end == std::string::npos) end = path.size();
        std::string name = path.substr(pos, end - pos);
        // Empty names from doubled or trailing slashes are kept as they are.
        if (!name.empty() && !exists(done + name)) {
            std::string variant = caseVariant(done, name);
            // From the first component with no case variant, the rest is kept as written. If
            // "/data" exists and "NEW" does not, "/Data/NEW/x" becomes "/data/NEW/x".
            if (variant.empty()) return done + path.substr(pos);
            name = variant;
        }
        done += name;
        if (end < path.size()) done += '/';
        pos = end + 1;
    }
    return done;
}

bool fileExists(const std::string& path) {
    struct stat st;
    // stat follows links, so a link to a regular file counts.
    return ::stat(resolvePath(path).c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

EntryKind entryKind(const std::string& path) {
    struct stat st;
    // lstat reports a symbolic link as Link and not as what it points to.
    if (::lstat(resolvePath(path).c_str(), &st) != 0) return EntryKind::Missing;
    if (S_ISREG(st.st_mode)) return EntryKind::Regular;
    if (S_ISLNK(st.st_mode)) return EntryKind::Link;
    if (S_ISDIR(st.st_mode)) return EntryKind::Folder;
    return EntryKind::Other;
}

namespace {

std::string realFolder(const std::string& path) {
    char* real = ::realpath(path.empty() ? "." : path.c_str(), nullptr);
    if (!real) return {};
    std::string folder(real);
    std::free(real);
    return folder;
}

} // namespace

// The nearest folder of the path that exists is followed through its links;
// what lies below it does not exist yet, so no link there can lead out.
bool liesWithin(const std::string& path, const std::string& folder) {
    std::string parent = resolvePath(path);
    std::string inner;
    // Each round drops the last component and tries realpath on what remains, until one resolves
    // or the root is reached.
    while (inner.empty()) {
        const auto slash = parent.find_last_of('/');
        if (slash == std::string::npos) {
            // A relative name with no slash left is measured from the working folder.
            inner = realFolder(".");
            break;
        }
        // A slash at position 0 leaves "/", so "/x" is tested against the root.
        parent.resize(slash == 0 ? 1 : slash);
        inner = realFolder(parent);
        if (parent == "/") break;
    }
    const std::string outer = realFolder(folder);
    if (inner.empty() || outer.empty()) return false;
    if (outer == "/") return true;
    // Comparing against outer plus "/" keeps "/data2" from counting as inside "/data".
    return inner == outer || inner.compare(0, outer.size() + 1, outer + "/") == 0;
}

FileRead readFile(const std::string& path, std::size_t limit) {
    FileRead result;
    auto failWith = [&result](ReadFault fault, int error) {
        result.fault = fault;
        result.error = error;
        return result;
    };
    // O_NONBLOCK keeps the open from hanging on a FIFO, which the S_ISREG test then rejects;
    // O_NOCTTY keeps a terminal from becoming the controlling terminal.
    int fd = ::open(resolvePath(path).c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY);
    if (fd < 0)
        return failWith(errno == ENOENT ? ReadFault::Missing : ReadFault::Unreadable, errno);
    struct stat st;
    if (::fstat(fd, &st) != 0) {
        const int error = errno;
        ::close(fd);
        return failWith(ReadFault::Unreadable, error);
    }
    // A file whose size already exceeds limit is refused before any read.
    if (!S_ISREG(st.st_mode) || static_cast<std::size_t>(st.st_size) > limit) {
        ::close(fd);
        return failWith(S_ISREG(st.st_mode) ? ReadFault::TooLarge : ReadFault::NotRegular, 0);
    }
    std::string bytes;
    char buf[8192];
    // Reading goes on until more than limit bytes are held, so a file that grew after the fstat is
    // still caught as TooLarge.
    while (bytes.size() <= limit) {
        ssize_t n = ::read(fd, buf, sizeof buf);
        if (n == 0) break;
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) {
            const int error = errno;
            ::close(fd);
            return failWith(ReadFault::Unreadable, error);
        }
        bytes.append(buf, static_cast<std::size_t>(n));
    }
    ::close(fd);
    if (bytes.size() > limit) return failWith(ReadFault::TooLarge, 0);
    result.bytes = std::move(bytes);
    return result;
}

std::optional<std::string> readFileBytes(const std::string& path) {
    return readFile(path).bytes;
}

std::string errorText(int error) {
    char buf[256];
    // The GNU form of strerror_r returns a pointer, either into buf or to a fixed text, and that
    // text is copied into the string.
    return ::strerror_r(error, buf, sizeof buf);
}

// A line ends at "\r\n", "\r" or "\n", and a final terminator adds no empty line. "a\r\n\nb" gives
// "a", "" and "b".
std::vector<std::string> splitLines(std::string_view text) {
    std::vector<std::string> lines;
    std::size_t pos = 0;
    while (pos < text.size()) {
        std::size_t end = text.find_first_of("\r\n", pos);
        if (end == std::string_view::npos) {
            lines.emplace_back(text.substr(pos));
            break;
        }
        lines.emplace_back(text.substr(pos, end - pos));
        pos = end + ((text[end] == '\r' && end + 1 < text.size() && text[end + 1] == '\n') ? 2 : 1);
    }
    return lines;
}

bool appendBytes(const std::string& path, std::string_view bytes) {
    // O_CREAT in writeFile makes an append create a missing file.
    return writeFile(resolvePath(path), bytes, O_APPEND);
}

bool replaceFileBytes(const std::string& path, std::string_view bytes) {
    TextOut out;
    // If no temporary file can be made, for example in a folder that cannot be written, the file
    // is truncated and rewritten in place instead.
    if (!out.open(path)) return writeFile(resolvePath(path), bytes, O_TRUNC);
    out.write(bytes);
    return out.close();
}

namespace {

// Where the file really lies: the file a symbolic link names, so that the
// link is kept when the file is replaced.
std::string realTarget(const std::string& path) {
    std::string resolved = resolvePath(path);
    struct stat st;
    // The link is followed only when the final entry itself is a link.
    if (::lstat(resolved.c_str(), &st) != 0 || !S_ISLNK(st.st_mode)) return resolved;
    char* real = ::realpath(resolved.c_str(), nullptr);
    if (!real) return resolved;
    std::string target(real);
    std::free(real);
    return target;
}

} // namespace

bool TextOut::open(const std::string& path, Target target) {
    // Any earlier unfinished write is dropped, and its temporary file removed, first.
    abandon();
    error_.clear();
    if (target == Target::RegularOnly) {
        const EntryKind kind = entryKind(path);
        // entryKind uses lstat, so RegularOnly also refuses a symbolic link.
        if (kind != EntryKind::Missing && kind != EntryKind::Regular) {
            error_ = "not a regular file";
            return false;
        }
    }
    target_ = target == Target::Follow ? realTarget(path) : resolvePath(path);
    // The temporary file lies in the target's folder, so rename stays on one file system; mkostemp
    // replaces the X's.
    temp_ = target_ + ".XXXXXX";
    int fd = ::mkostemp(temp_.data(), O_CLOEXEC);
    if (fd < 0) {
        fail(errno);
        temp_.clear();
        return false;
    }
    struct stat st;
    ::fchmod(fd, ::stat(target_.c_str(), &st) == 0 ? (st.st_mode & 07777) : 0644);
    file_ = ::fdopen(fd, "wb");
    if (!file_) {
        fail(errno);
        ::close(fd);
        abandon();
        return false;
    }
    return true;
}

void TextOut::fail(int error) {
    // Only the first error is kept; later failures do not overwrite its text.
    if (error_.empty()) error_ = errorText(error);
}

bool TextOut::write(std::string_view bytes) {
    if (!file_) return false;
    // After a failure, every later write returns false because error_ stays set.
    if (std::fwrite(bytes.data(), 1, bytes.size(), file_) != bytes.size()) fail(errno);
    return error_.empty();
}

bool TextOut::close() {
    if (!file_) return false;
    // fsync runs before the rename, so the new name never points at contents not yet on disk.
    if (std::fflush(file_) != 0 || ::fsync(::fileno(file_)) != 0) fail(errno);
    if (std::fclose(std::exchange(file_, nullptr)) != 0) fail(errno);
    if (error_.empty() && ::rename(temp_.c_str(), target_.c_str()) != 0) fail(errno);
    const bool ok = error_.empty();
    // temp_ is cleared after a successful rename so that abandon does not unlink the renamed file.
    if (ok) temp_.clear();
    abandon();
    return ok;
}

void TextOut::abandon() {
    if (file_) std::fclose(std::exchange(file_, nullptr));
    // After a failed close the temporary file is removed and the target is left untouched.
    if (!temp_.empty()) ::unlink(temp_.c_str());
    temp_.clear();
}

} // namespace kvr
