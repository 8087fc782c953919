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
// A row whose window or address column holds no number is kept as it reads
// (window 0, address 0: shown nowhere) and reported with its line number.
//
// A file saved as UTF-8 by a modern editor is decoded to Latin-1 before its
// columns are counted; a character that Latin-1 lacks is reported with its
// line.
//
// Parameter file: per saved window a line "[title]", one line per row of the
// window made by "%20s%-7s %s" from name, value text and units, and an empty
// line; lines end with CR LF. Read back by name (columns 1-20) and value
// (columns 21-27, and on to the blank that ends it when the value is longer);
// lines that start with "[" only say in which section the following lines
// stand.
//
// Restoring matches a line to a row by name. A line in a section whose title
// is a mode name of the UI definition (or "COMMON") is matched to the row of
// that name in the section's window; a line whose section's window has no row
// of its name, and every line outside such a section, takes the first row of
// its name that is still free. So a section moved to another page still
// lands, and a mistyped name is found by the check below.
//
// A file is checked whole before anything is stored: a name that matches no
// row, a line repeated in its section, a line that cannot be read (no value
// column, a control character, a character without a Latin-1 code) and a
// value that does not come back as the same number (see checkedRawValue) are
// each a problem with the line number, the section and the name. A file with
// problems stores nothing, unless the caller asks for the valid rows anyway.
//
// Rows with address 0 are kept (listed, dumped, saved) but name no cell of the
// value tables: they save as 0 and restore nothing.
//
// Threads: main thread only. The value tables that save and apply use are
// thread-safe themselves.

#include "kvr/app/numbers.h"
#include "kvr/textfile.h"

#include <cstdint>
#include <optional>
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
    std::string section; // title of the section the line stands in; empty before the first
    int line = 0;        // line number in the file, from 1
    bool unreadable = false;
};
using TUISavResRows = std::vector<TUISavResRow>;

// Why a line of a parameter file is not taken.
enum class LineFault {
    UnknownName,
    Duplicate,
    Unreadable,
    NotANumber,
    OutOfRange,
    TooManyDecimals
};

struct TLineProblem {
    int line = 0;
    std::string section;
    std::string name;  // as the line holds it, blanks around it dropped
    std::string value; // likewise
    LineFault fault = LineFault::UnknownName;
    int decimals = 0; // of the row the value was meant for
};

// One line of the report for the operator and the log:
// RIGA 12 [HEAT] Setpoint "6000.0": FUORI DALL'INTERVALLO -3276.8..3276.7
std::string problemText(const TLineProblem& problem);
// Why a value text is refused, for a file's line and for a typed value alike:
// "FUORI DALL'INTERVALLO -3276.8..3276.7".
std::string valueFaultText(ValueFault fault, int decimals);

// What applying a parameter file did.
struct TApplyResult {
    // Indices into rows() of the rows whose shown value was set, in file order.
    std::vector<std::size_t> stored;
    // Parameter rows (analog or integer, windows 3 to 7) that no line named.
    int unnamed = 0;
    // Lines that named no row left.
    int unknownLines = 0;
    // Lines whose value was refused.
    int refusedValues = 0;
    // Every line that was not taken, in file order.
    std::vector<TLineProblem> problems;
    // The file had problems and nothing was stored.
    bool refused = false;
};

// A row of the parameter pages: analog or integer, in windows 3 to 7.
bool isParameterRow(const TUIWinDefRow& row);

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
    // The window and the address columns of a parameter line hold numbers.
    static bool rowReadable(std::string_view line);

    const TUIWinDefRows& rows() const { return rows_; }
    const std::vector<std::string>& modeNames() const { return modeNames_; }
    const std::vector<std::string>& typeNames() const { return typeNames_; }
    const std::string& errorText() const { return errorText_; }
    const std::string& filePath() const { return filePath_; }

    // The title a window's section is saved under: the mode name of windows
    // 3 to 6, "COMMON" for window 7; empty when it has none.
    std::string windowTitle(std::uint8_t window) const;

    // The first row of that exact name whose matched flag is clear; marks it.
    TUIWinDefRow* findUnmatchedRow(std::string_view name);
    void clearMatchedFlags();

    // --- parameter files ---

    // The parameter file path, unchanged.
    void setPath(std::string_view fullPath) { savResPath_ = fullPath; }
    // The parameter file is programDir + data folder + name.
    void setPathInDataFolder(std::string_view name);
    // programDir + data folder + name.
    std::string batchPath(std::string_view name) const;
    const std::string& savResPath() const { return savResPath_; }

    // Creates (or empties) the parameter file for writing. False when it cannot.
    bool createFile(TextOut::Target target = TextOut::Target::Follow);
    // Writes the section of a window: titled by mode name modeIndex, or
    // "COMMON" for CommonMode; nothing at all when the title is empty.
    // False when the file is not open or the write failed.
    bool writeSection(std::uint8_t window, int modeIndex, const ValueTables& tables);
    // Puts the file in place. False when anything since createFile failed;
    // the file that was there before is then left as it was.
    bool closeFile();
    // The system's reason of the last failed save; empty when it worked.
    const std::string& saveError() const { return out_.error(); }

    // The value text of a row: "A" rows and "I" rows with decimals use
    // "%7.0<d>f" of value / 10^d, "I" rows without decimals "%7d", rows of any
    // other type an empty text.
    static std::string valueText(const TUIWinDefRow& row, std::int16_t value);

    // Reads the parameter file into the save/restore rows; on failure ("FILE
    // NOT EXISTS: " and the path) the rows of the earlier load stay.
    bool loadParameters();
    // The same rules on the content of a file.
    void loadParametersText(std::string_view content);
    // Checks the save/restore rows (see the rules above) and, when no line
    // has a problem or writeValidRows is set, stores the good ones into the
    // shown values. The problems are listed in the log, one line each.
    TApplyResult applyParameters(ValueTables& tables, bool writeValidRows = false);
    // The value column of a parameter line.
    static std::string valueField(std::string_view line);
    // The row dump of the save/restore rows, to the log.
    void logParameters();

    const TUISavResRows& savResRows() const { return savResRows_; }

  private:
    void addRow(TUIWinDefRow row);
    bool isSectionLine(const std::string& line) const;
    std::string sectionTitle(int modeIndex) const;
    int sectionWindow(const std::string& title) const;
    struct Match {
        TUIWinDefRow* row = nullptr;
        bool duplicate = false;
    };
    std::vector<Match> matchParameters();
    void logProblems(const TApplyResult& result);
    std::optional<TLineProblem> lineProblem(const TUISavResRow& saved, const Match& match) const;
    std::optional<std::string> readText(const std::string& path,
                                        std::vector<int>* unmapped = nullptr);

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
