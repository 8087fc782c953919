#pragma once

// The program's own text files: single-byte text kept byte for byte (Latin-1),
// CR LF written, CR LF, LF or CR accepted when reading. Paths are joined with
// '/'; a backslash in a name taken from a file or a constant is a separator.
// A file that does not exist under its exact name is looked for in the same
// folder under a name that differs only in letter case, as on the original
// platform, where "KVR6.cfg" and "Kvr6.cfg" are one file.
//
// Threads: plain functions with no shared state; TextOut is used by one
// thread at a time.

#include <cstddef>
#include <cstdio>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace kvr {

// base + '/' + each part. Backslashes in the parts become '/', separators at
// the joints are not doubled, empty parts are left out. The base is kept as
// it is (it may end with '/').
std::string joinPath(std::string_view base, std::initializer_list<std::string_view> parts);

// The path as it exists on disk: each component that does not exist under its
// exact name is replaced by the first entry (in name order) of its folder that
// differs only in ASCII letter case. Components without such an entry are kept
// as given, so the result of a path that names nothing is the path itself.
std::string resolvePath(const std::string& path);

// A regular file exists at the path (after resolvePath).
bool fileExists(const std::string& path);

// What stands at a path (after resolvePath), without following a link there.
enum class EntryKind { Missing, Regular, Link, Folder, Other };
EntryKind entryKind(const std::string& path);

// The folder that holds the path (after resolvePath), with every link in it
// followed, lies in folder or below it; folders of the path that do not exist
// yet count as where their nearest existing folder lies. False when folder
// cannot be found.
bool liesWithin(const std::string& path, const std::string& folder);

// The largest file that the program reads: its own files hold a few
// kilobytes; anything bigger is not one of them.
inline constexpr std::size_t MaxTextFileSize = 16u << 20;

// Why a file could not be read.
enum class ReadFault {
    None,
    Missing,    // nothing of that name
    NotRegular, // a folder, a device, a pipe
    TooLarge,   // over the limit
    Unreadable, // no permission, a link loop, a read error: see error
};

struct FileRead {
    std::optional<std::string> bytes;
    ReadFault fault = ReadFault::None;
    int error = 0; // errno of the failure, 0 when there was none
};

// The whole file (after resolvePath). Opening never blocks (a pipe in place
// of a file is refused at once) and nothing but a regular file of at most
// limit bytes is read.
FileRead readFile(const std::string& path, std::size_t limit = MaxTextFileSize);

// readFile's bytes, or nothing when it cannot be read.
std::optional<std::string> readFileBytes(const std::string& path);

// The system's text for an errno value.
std::string errorText(int error);

// The lines of a text; CR LF, LF and CR each end a line. A last line without
// a line end counts; a line end at the very end adds no empty line.
std::vector<std::string> splitLines(std::string_view text);

// Appends bytes at the end of the file (after resolvePath), creating it when it
// does not exist. False when the file cannot be opened or written.
bool appendBytes(const std::string& path, std::string_view bytes);

// Replaces the file's content (after resolvePath) through a temporary file in
// the same folder, so that a failed write never leaves half a file. Falls back
// to writing in place when the folder does not take a new file.
bool replaceFileBytes(const std::string& path, std::string_view bytes);

// A file written whole or not at all. open() creates a temporary file beside
// the target (beside the file a symbolic link names, so the link stays);
// every write goes to its end; close() flushes it to the disk and only then
// renames it over the target. Until then, and whenever anything fails, the
// file that was there stays as it was and the temporary file is removed.
class TextOut {
  public:
    TextOut() = default;
    TextOut(const TextOut&) = delete;
    TextOut& operator=(const TextOut&) = delete;
    // A file that was not closed is abandoned.
    ~TextOut() { abandon(); }

    // Which target open() takes. Follow: the file a symbolic link names (an
    // operator's own choice of file, kept as a link). RegularOnly: only a
    // regular file or nothing at that very path; a link, a pipe, a device or
    // a folder there is refused and left as it is.
    enum class Target { Follow, RegularOnly };
    // Starts the file for the path (after resolvePath). False when it cannot.
    bool open(const std::string& path, Target target = Target::Follow);
    // Appends bytes; false when the file is not open or the write failed.
    bool write(std::string_view bytes);
    // Puts the file in place; false when anything since open() failed or the
    // file was not open.
    bool close();
    bool isOpen() const { return file_ != nullptr; }
    // The system's text for the first failure since open(); empty when none.
    const std::string& error() const { return error_; }

  private:
    void fail(int error);
    void abandon();

    std::FILE* file_ = nullptr;
    std::string target_;
    std::string temp_;
    std::string error_;
};

} // namespace kvr
