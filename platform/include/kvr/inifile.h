#pragma once

// An initialisation file with the profile semantics of the original platform:
// "[section]" lines and "key=value" lines; section names and keys compared
// without regard to ASCII letter case and without the blanks around them;
// values read without the blanks around them and without one pair of quotes
// that encloses them. Writing changes one key at a time: the key's line is
// replaced, a missing key is added after the last line of its section, a
// missing section is added at the end of the file; every other byte of the
// file stays as it was. New lines end with CR LF.
//
// Threads: one thread at a time per file.

#include <optional>
#include <string>
#include <string_view>

namespace kvr {

// The value of the key in the first section of that name, or nothing.
std::optional<std::string> profileRead(std::string_view text, std::string_view section,
                                       std::string_view key);

// The text with the key set to the value.
std::string profileWrite(std::string_view text, std::string_view section, std::string_view key,
                         std::string_view value);

// The profile functions on a file; the file is read anew for every call, so
// that changes by hand between calls are seen.
class IniFile {
  public:
    explicit IniFile(std::string path) : path_(std::move(path)) {}

    // The value, or the default when the file or the key does not exist.
    std::string readString(std::string_view section, std::string_view key,
                           std::string_view defaultValue) const;
    // Writes one key; creates the file when it does not exist. False when the
    // file cannot be written (the file is then unchanged).
    bool writeString(std::string_view section, std::string_view key, std::string_view value);

    const std::string& path() const { return path_; }

  private:
    std::string path_;
};

} // namespace kvr
