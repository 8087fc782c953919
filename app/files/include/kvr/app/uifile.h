#pragma once

// The UI definition file (default "UI.csv" in the data folder): one row per
// parameter with fixed columns, plus the names of the regulation modes and
// regulation types. The same object saves the settable parameters to a
// parameter file and restores them from one.
//
// Definition file lines: empty lines, lines with ";" first and lines of blanks
// only are skipped; "[PARAMETRI]", "[MODI REGOLAZIONE]" and "[TIPI REGOLAZIONE]"
// (the whole line, exact case) start a section; lines of "[PARAMETRI]" and
// lines before the first section line are parameter rows; each line of the
// other two sections is one name, taken whole.
//
// Parameter row columns (from 1): 1-20 name, 21-31 units, 32 decimals (one
// digit), 36-37 window index, 40-42 mode mask, 44 type letter, 48 to the end
// address. A numeric column is read up to the first blank in it, as a decimal
// integer (0 when that is empty or no integer), low 8 bits.
//
// Parameter file: per saved window a line "[title]", one line per row of the
// window made by "%20s%-7s %s" from name, value text and units, and an empty
// line; lines end with CR LF. Read back by name (columns 1-20) and value
// (columns 21-27); lines that start with "[" are skipped.
//
// Rows with address 0 are kept (listed, dumped, saved) but name no cell of the
// value tables: they save as 0 and restore nothing.
//
// Threads: main thread only. The value tables that save and apply use are
// thread-safe themselves.

#include "kvr/textfile.h"

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace kvr::app {

class MessageSink;
class LogSink;
class ValueTables;

inline constexpr const char* DefaultUIFileName = "UI.csv";

struct TUIWinDefRow {
    std::string name;
    std::string units;
    std::uint8_t decimals = 0;
    std::uint8_t windowIndex = 0;
    std::uint8_t modeMask = 0;
    char type = 0;
    std::uint8_t address = 0;
    bool matched = false;
};
using TUIWinDefRows = std::vector<TUIWinDefRow>;

struct TUISavResRow {
    std::string name;
    std::string value;
    std::string units;
};
using TUISavResRows = std::vector<TUISavResRow>;

// Window index of the section saved under the title "COMMON", and the mode
// index that selects that title.
inline constexpr std::uint8_t CommonWindow = 7;
inline constexpr int CommonMode = 99;

class TUIFile {
  public:
    TUIFile(std::string_view programDir, std::string_view dataFolder, MessageSink& messages,
            LogSink& log);

    // The definition file is programDir + data folder + name; the rows are emptied.
    void setFileName(std::string_view name);
    // Reads the definition file; fails with "FILE NOT EXISTS: " and the path.
    bool load();
    // The same rules on the content of a file.
    void loadText(std::string_view content);
    // The row dump of the definition rows, to the log.
    void logRows();

    // The row built from one parameter line.
    static TUIWinDefRow parseRow(std::string_view line);

    const TUIWinDefRows& rows() const { return rows_; }
    const std::vector<std::string>& modeNames() const { return modeNames_; }
    const std::vector<std::string>& typeNames() const { return typeNames_; }
    const std::string& errorText() const { return errorText_; }
    const std::string& filePath() const { return filePath_; }

    // The first row of that exact name whose matched flag is clear; marks it.
    TUIWinDefRow* findUnmatchedRow(std::string_view name);
    void clearMatchedFlags();

    // --- parameter files ---

    // The parameter file path, unchanged.
    void setPath(std::string_view fullPath) { savResPath_ = fullPath; }
    // The parameter file is programDir + data folder + name.
    void setPathInDataFolder(std::string_view name);
    const std::string& savResPath() const { return savResPath_; }

    // Creates (or empties) the parameter file for writing. False when it cannot.
    bool createFile();
    // Writes the section of a window: titled by mode name modeIndex, or
    // "COMMON" for CommonMode; nothing at all when the title is empty.
    // False when the file is not open or the write failed.
    bool writeSection(std::uint8_t window, int modeIndex, const ValueTables& tables);
    // Closes the file. False when anything since createFile failed.
    bool closeFile();

    // The value text of a row: "A" rows and "I" rows with decimals use
    // "%7.0<d>f" of value / 10^d, "I" rows without decimals "%7d", rows of any
    // other type an empty text.
    static std::string valueText(const TUIWinDefRow& row, std::int16_t value);

    // Reads the parameter file into the save/restore rows; on failure ("FILE
    // NOT EXISTS: " and the path) the rows of the earlier load stay.
    bool loadParameters();
    // The same rules on the content of a file.
    void loadParametersText(std::string_view content);
    // Stores the save/restore rows into the shown values, matching rows by
    // name in order; a name with no row left raises "PARAMETRO INESISTENTE".
    void applyParameters(ValueTables& tables);
    // The row dump of the save/restore rows, to the log.
    void logParameters();

    const TUISavResRows& savResRows() const { return savResRows_; }

  private:
    void addRow(TUIWinDefRow row);
    bool isSectionLine(const std::string& line) const;
    std::string sectionTitle(int modeIndex) const;

    MessageSink& messages_;
    LogSink& log_;
    std::string programDir_;
    std::string dataFolder_;
    std::string filePath_;
    std::string section_;
    TUIWinDefRows rows_;
    std::vector<std::string> modeNames_;
    std::vector<std::string> typeNames_;
    std::string errorText_;

    std::string savResPath_;
    TextOut out_;
    TUISavResRows savResRows_;
};

} // namespace kvr::app
