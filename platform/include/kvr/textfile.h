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

// The whole file (after resolvePath), or nothing when it cannot be read.
std::optional<std::string> readFileBytes(const std::string& path);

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

// A file being written from its start: created or emptied by open(), every
// write placed at its end.
class TextOut {
  public:
    TextOut() = default;
    TextOut(const TextOut&) = delete;
    TextOut& operator=(const TextOut&) = delete;
    ~TextOut() { close(); }

    // Creates or empties the file (after resolvePath). False when it cannot.
    bool open(const std::string& path);
    // Appends bytes; false when the file is not open or the write failed.
    bool write(std::string_view bytes);
    // Closes the file; false when anything since open() failed or the file
    // was not open.
    bool close();
    bool isOpen() const { return file_ != nullptr; }

  private:
    std::FILE* file_ = nullptr;
    bool failed_ = false;
};

} // namespace kvr
