#pragma once

// The string table: every caption and every error text of the program's own
// files, looked up by key. Loaded from "IN/appstr.cfg"; a key that the file
// lacks gets its built-in defaults when a part of the program registers them,
// and a line with those defaults is appended to the file, so that the file
// fills itself over the first runs and can then be edited by hand.
//
// File lines: empty lines and lines with ";" as their very first character are
// skipped; every other line is split by the field splitting rule and counts
// when it has at least five fields: the key and text columns 1 to 4.
//
// Threads: main thread only.

#include <array>
#include <string>
#include <string_view>
#include <vector>

namespace kvr::app {

inline constexpr const char* AppStringsFileName = "IN/appstr.cfg";

struct _StringItem {
    std::string key;
    std::array<std::string, 4> texts;
};

class TAppStrings {
  public:
    // The file is programDir + fileName (backslashes in the name are separators).
    TAppStrings(std::string_view programDir, std::string_view fileName);

    // Reads the file. Fails with "FILE NOT EXISTS: " and the path when it does
    // not exist; the table then stays empty.
    bool load();
    // The same rules on the content of a file.
    void loadText(std::string_view content);

    // The text of the column in use of the first item with exactly this
    // key, or "?" followed by the key.
    std::string lookup(std::string_view key) const;
    // The text column of lookups, 0 to 3 (column 1 to 4); column 1 unless
    // the language of the run chooses another.
    void setColumn(int column) { column_ = column >= 0 && column < 4 ? column : 0; }
    int column() const { return column_; }

    // Adds the item when the key is not in the table yet, and appends its line
    // to the file (created when missing). A file that cannot be written is not
    // reported; the item still counts.
    void registerDefault(std::string_view key, std::string_view text1, std::string_view text2,
                         std::string_view text3, std::string_view text4);

    // The line that registerDefault appends for an item: each value quoted,
    // padded to the widths of the loaded lines, one blank after each, CR LF.
    std::string registrationLine(const _StringItem& item) const;

    const std::string& errorText() const { return errorText_; }
    const std::string& filePath() const { return filePath_; }
    // Lines of the file, saved as UTF-8, that held a character without a
    // Latin-1 code.
    const std::vector<int>& unmappedLines() const { return unmappedLines_; }
    const std::vector<_StringItem>& items() const { return items_; }
    std::size_t keyWidth() const { return keyWidth_; }
    std::size_t textWidth() const { return textWidth_; }

  private:
    const _StringItem* find(std::string_view key) const;

    std::string filePath_;
    int column_ = 0;
    std::vector<_StringItem> items_;
    std::size_t keyWidth_ = 0;
    std::size_t textWidth_ = 0;
    std::string errorText_;
    std::vector<int> unmappedLines_;
};

} // namespace kvr::app
