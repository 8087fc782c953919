/*
 * Reads a UI definition file of fixed-column lines, and saves and restores the parameter files
 * built from it. loadText sorts the definition's lines by section into definition rows, mode names
 * and type names. Saving runs setPathInDataFolder, createFile, one writeSection per window and
 * then closeFile. Restoring runs setPathInDataFolder, loadParameters and applyParameters, which
 * matches lines to rows, checks every line and only then stores values. Each row's matched flag is
 * shared state: matchParameters sets it, and applyParameters reads it afterwards.
 */
#include "kvr/app/uifile.h"

#include "kvr/app/fields.h"
#include "kvr/app/numbers.h"
#include "kvr/app/sinks.h"
#include "kvr/app/texts.h"
#include "kvr/app/valuetables.h"

#include <algorithm>

namespace kvr::app {

namespace {

constexpr const char* SectionParameters = "[PARAMETRI]";
constexpr const char* SectionModes = "[MODI REGOLAZIONE]";
constexpr const char* SectionTypes = "[TIPI REGOLAZIONE]";
constexpr const char* Warning = "ATTENZIONE";

// Columns first..last (counted from 1, inclusive) of the line; the part that
// lies beyond its end is empty.
std::string_view columns(std::string_view line, std::size_t first, std::size_t last) {
    // first counts from 1 and must not be 0. substr clamps its count, so last = npos means "to the
    // end of the line": columns(line, 48, npos) on a 50-character line gives three characters.
    if (line.size() < first) return {};
    return line.substr(first - 1, last - first + 1);
}

// Only the token up to the first blank counts, so the number must start in the range's first
// column. Text that integerOr rejects gives 0, and the result is narrowed to 8 bits.
std::uint8_t numericColumn(std::string_view line, std::size_t first, std::size_t last) {
    std::string_view text = columns(line, first, last);
    auto blank = std::find_if(text.begin(), text.end(), isBlank);
    text = text.substr(0, static_cast<std::size_t>(blank - text.begin()));
    return static_cast<std::uint8_t>(integerOr(text, 0));
}

// Right-aligns text in width columns; text that is already as long or longer is returned whole and
// never cut.
std::string padLeft(std::string_view text, std::size_t width) {
    std::string out(width > text.size() ? width - text.size() : 0, ' ');
    return out.append(text);
}

std::string padRight(std::string_view text, std::size_t width) {
    std::string out(text);
    if (width > out.size()) out.append(width - out.size(), ' ');
    return out;
}

// Only 'A' and 'I' rows carry a value. Other rows are skipped when values are written, give no
// problem on restore, and are never parameter rows.
bool carriesValue(char type) {
    return type == 'A' || type == 'I';
}

// A character that no parameter file holds: controls other than the tab.
bool hasControl(std::string_view line) {
    return std::any_of(line.begin(), line.end(), [](char c) {
        const auto u = static_cast<unsigned char>(c);
        // The cast to unsigned char keeps bytes of 0x80 and above, such as Latin-1 letters, out of
        // the control range.
        return (u < 0x20 && c != '\t') || u == 0x7F;
    });
}

// Uses the same token rule as numericColumn but only asks whether parseInteger accepts the token,
// so rowReadable can warn about columns that parseRow reads as 0.
bool numberColumn(std::string_view line, std::size_t first, std::size_t last) {
    std::string_view text = columns(line, first, last);
    auto blank = std::find_if(text.begin(), text.end(), isBlank);
    return parseInteger(text.substr(0, static_cast<std::size_t>(blank - text.begin()))).has_value();
}

// The title of a section line: what stands between "[" and "]" (or the end).
std::string titleOf(std::string_view line) {
    // Drops the first character unchecked, so the line must start with "[". With no "]", the title
    // runs to the end: "[COMMON" gives "COMMON".
    line.remove_prefix(1);
    return std::string(line.substr(0, line.find(']')));
}

} // namespace

// None gives an empty string, OutOfRange adds the range for these decimals, and TooManyDecimals
// shows the allowed count in parentheses.
std::string valueFaultText(ValueFault fault, int decimals) {
    switch (fault) {
    case ValueFault::NotANumber: return text("PAR_NOT_A_NUMBER");
    case ValueFault::OutOfRange: return text("PAR_OUTSIDE_RANGE") + " " + rangeText(decimals);
    case ValueFault::TooManyDecimals:
        return text("PAR_TOO_MANY_DECIMALS") + " (" + std::to_string(decimals) + ")";
    case ValueFault::None: break;
    }
    return {};
}

std::string problemText(const TLineProblem& problem) {
    std::string reason;
    switch (problem.fault) {
    case LineFault::UnknownName: reason = "PARAMETRO INESISTENTE"; break;
    case LineFault::Duplicate: reason = text("PAR_DUPLICATE_LINE"); break;
    case LineFault::Unreadable: reason = text("PAR_LINE_UNREADABLE"); break;
    case LineFault::NotANumber: reason = valueFaultText(ValueFault::NotANumber, 0); break;
    case LineFault::OutOfRange:
        reason = valueFaultText(ValueFault::OutOfRange, problem.decimals);
        break;
    case LineFault::TooManyDecimals:
        reason = valueFaultText(ValueFault::TooManyDecimals, problem.decimals);
        break;
    }
    std::string line = text("PAR_LINE") + " " + std::to_string(problem.line);
    if (!problem.section.empty()) line += " [" + problem.section + "]";
    line += " " + problem.name;
    // The value is shown only for faults about the line or its value; for unknown and duplicate
    // names only the name is printed.
    if (problem.fault != LineFault::UnknownName && problem.fault != LineFault::Duplicate)
        line += " \"" + problem.value + "\"";
    return line + ": " + reason;
}

// Windows 3 up to CommonWindow inclusive hold parameters; applyParameters counts the rows of this
// kind that no line named.
bool isParameterRow(const TUIWinDefRow& row) {
    return row.windowIndex >= 3 && row.windowIndex <= CommonWindow && carriesValue(row.type);
}

TUIFile::TUIFile(std::string_view programDir, std::string_view dataFolder, MessageSink& messages,
                 LogSink& log)
    : messages_(messages), log_(log), programDir_(programDir), dataFolder_(dataFolder) {}

void TUIFile::setFileName(std::string_view name) {
    filePath_ = joinPath(programDir_, {dataFolder_, name});
    rows_.clear();
}

// Returns false when the file cannot be read, leaving rows_ as it was. On success, loadText
// appends to rows_.
bool TUIFile::load() {
    auto content = readText(filePath_);
    if (content) loadText(*content);
    return content.has_value();
}

// The file's text; a character without a Latin-1 code is reported with its
// line, or handed to the caller in unmappedOut.
std::optional<std::string> TUIFile::readText(const std::string& path,
                                             std::vector<int>* unmappedOut) {
    std::vector<int> unmapped;
    auto content = readProgramFile(path, "FILE NOT EXISTS: ", errorText_, &unmapped);
    // When the caller asks for the line numbers, no warnings are shown here; loadParameters uses
    // them to mark rows unreadable instead.
    if (unmappedOut) {
        *unmappedOut = std::move(unmapped);
        return content;
    }
    // Otherwise each line with such a character gets its own warning box.
    for (int line : unmapped)
        messages_.show(
            Warning, formatText("%s %d\r\n%s", text("TEXT_NOT_LATIN1").c_str(), line, path.c_str()),
            false);
    return content;
}

bool TUIFile::isSectionLine(const std::string& line) const {
    return line == SectionParameters || line == SectionModes || line == SectionTypes;
}

void TUIFile::loadText(std::string_view content) {
    section_.clear();
    int lineNumber = 0;
    // lineNumber counts every line, skipped ones included, so warnings give each line's place in
    // the file.
    for (const std::string& line : splitLines(content)) {
        ++lineNumber;
        if (isEmptyOrComment(line) || !hasField(line)) continue;
        if (isSectionLine(line)) {
            section_ = line;
        } else if (section_.empty() || section_ == SectionParameters) {
            if (!rowReadable(line))
                messages_.show(
                    Warning,
                    formatText("%s %d\r\n%s", text("UI_BAD_ROW").c_str(), lineNumber, line.c_str()),
                    false);
            addRow(parseRow(line));
        } else if (section_ == SectionModes) {
            modeNames_.push_back(line);
        } else {
            typeNames_.push_back(line);
        }
    }
}

// Columns: name 1-20 and units 21-31, both kept padded; decimals digit at 32 (else 0); window
// 36-37; mode mask 40-42; type at 44; address from 48 to the end. A line ending before column 44
// gets type '\0'.
TUIWinDefRow TUIFile::parseRow(std::string_view line) {
    TUIWinDefRow row;
    row.name = columns(line, 1, 20);
    row.units = columns(line, 21, 31);
    std::string_view decimals = columns(line, 32, 32);
    row.decimals = (!decimals.empty() && decimals[0] >= '0' && decimals[0] <= '9')
                       ? static_cast<std::uint8_t>(decimals[0] - '0')
                       : 0;
    row.windowIndex = numericColumn(line, 36, 37);
    row.modeMask = numericColumn(line, 40, 42);
    std::string_view type = columns(line, 44, 44);
    row.type = type.empty() ? '\0' : type[0];
    row.address = numericColumn(line, 48, std::string_view::npos);
    return row;
}

// Only the window and address columns must be integers; the other columns fall back to their
// defaults without a warning.
bool TUIFile::rowReadable(std::string_view line) {
    return numberColumn(line, 36, 37) && numberColumn(line, 48, std::string_view::npos);
}

// A row that repeats an earlier row's type and address is reported, naming both rows, and is still
// kept.
void TUIFile::addRow(TUIWinDefRow row) {
    auto earlier = std::find_if(rows_.begin(), rows_.end(), [&](const TUIWinDefRow& r) {
        return r.type == row.type && r.address == row.address;
    });
    if (earlier != rows_.end())
        messages_.show(Warning, "TIPO/INDIRIZZO DUPLICATO\r\n" + row.name + "\r\n" + earlier->name,
                       false);
    rows_.push_back(std::move(row));
}

void TUIFile::logRows() {
    log_.line("");
    log_.line("UI ROW DEFINITIONS");
    log_.line("Parameter name------ Units------ NumDec- WinIx- Mode- Type-- Address-");
    for (const TUIWinDefRow& r : rows_)
        log_.line(formatText("%-20s %-11s %7d %6d  0x%02X 0x%02X %6d", r.name.c_str(),
                             r.units.c_str(), r.decimals, r.windowIndex, r.modeMask,
                             static_cast<unsigned char>(r.type), r.address));
    log_.line("");
}

// Takes the first row of that name that is still free, in any window, and marks it, so a repeated
// name takes the next such row. Names compare exactly, padding included.
TUIWinDefRow* TUIFile::findUnmatchedRow(std::string_view name) {
    auto it = std::find_if(rows_.begin(), rows_.end(),
                           [&](const TUIWinDefRow& r) { return !r.matched && r.name == name; });
    if (it == rows_.end()) return nullptr;
    it->matched = true;
    return &*it;
}

void TUIFile::clearMatchedFlags() {
    for (TUIWinDefRow& r : rows_)
        r.matched = false;
}

// createFile and loadParameters use this path, so it must be set first.
void TUIFile::setPathInDataFolder(std::string_view name) {
    savResPath_ = batchPath(name);
}

std::string TUIFile::batchPath(std::string_view name) const {
    return joinPath(programDir_, {dataFolder_, name});
}

bool TUIFile::createFile(TextOut::Target target) {
    return out_.open(savResPath_, target);
}

// A mode index outside modeNames_ gives an empty title, which writeSection treats as nothing to
// write.
std::string TUIFile::sectionTitle(int modeIndex) const {
    if (modeIndex == CommonMode) return "COMMON";
    if (modeIndex >= 0 && static_cast<std::size_t>(modeIndex) < modeNames_.size())
        return modeNames_[static_cast<std::size_t>(modeIndex)];
    return {};
}

std::string TUIFile::windowTitle(std::uint8_t window) const {
    if (window == CommonWindow) return sectionTitle(CommonMode);
    // Window 3 shows modeNames_[0], window 4 shows modeNames_[1], and so on; any other window has
    // no title.
    return window >= 3 && window < CommonWindow ? sectionTitle(window - 3) : std::string();
}

std::string TUIFile::valueText(const TUIWinDefRow& row, std::int16_t value) {
    if (!carriesValue(row.type)) return {};
    if (row.type == 'I' && row.decimals == 0) return formatText("%7d", value);
    return scaledText(value, row.decimals);
}

bool TUIFile::writeSection(std::uint8_t window, int modeIndex, const ValueTables& tables) {
    std::string title = sectionTitle(modeIndex);
    // Returns true for an empty title, so a window without a mode name is skipped rather than
    // counted as a failure.
    if (title.empty()) return true;
    bool ok = out_.write("[" + title + "]\r\n");
    for (const TUIWinDefRow& row : rows_) {
        if (row.windowIndex != window) continue;
        std::string value = valueText(row, tables.shown(row.type, row.address));
        // The value starts at column 21, where valueField reads it back. The write is evaluated
        // before && ok, so later lines are still written after a failure.
        ok =
            out_.write(padLeft(row.name, 20) + padRight(value, 7) + " " + row.units + "\r\n") && ok;
    }
    return out_.write("\r\n") && ok;
}

bool TUIFile::closeFile() {
    return out_.close();
}

bool TUIFile::loadParameters() {
    std::vector<int> unmapped;
    auto content = readText(savResPath_, &unmapped);
    if (!content) return false;
    loadParametersText(*content);
    // Rows on a line with a character that has no Latin-1 code are marked unreadable. Returns
    // false only when the file cannot be read.
    for (TUISavResRow& row : savResRows_)
        if (std::find(unmapped.begin(), unmapped.end(), row.line) != unmapped.end())
            row.unreadable = true;
    return true;
}

// A value running past column 27 without a blank is taken whole: "12345678" starting at column 21
// gives all eight characters.
std::string TUIFile::valueField(std::string_view line) {
    constexpr std::size_t First = 20, Width = 7;
    if (line.size() <= First) return {};
    std::size_t end = std::min(line.size(), First + Width);
    while (end < line.size() && !isBlank(line[end - 1]) && !isBlank(line[end]))
        ++end;
    return std::string(line.substr(First, end - First));
}

void TUIFile::loadParametersText(std::string_view content) {
    savResRows_.clear();
    std::string section;
    int number = 0;
    for (const std::string& line : splitLines(content)) {
        ++number;
        // Any line starting with "[", known or not, sets the section before the skip below drops
        // that line.
        if (!line.empty() && line.front() == '[') section = titleOf(line);
        if (isEmptyOrComment(line) || line.front() == '[' || !hasField(line)) continue;
        std::string_view text(line);
        // A line too short to reach the value, or holding a control character, is kept but marked
        // unreadable so that lineProblem reports it.
        const bool unreadable = line.size() <= 20 || hasControl(line);
        savResRows_.push_back(
            {std::string(columns(text, 1, 20)), valueField(text), {}, section, number, unreadable});
    }
}

// The window whose section carries that title; 0 for a title that names none.
int TUIFile::sectionWindow(const std::string& title) const {
    // Only the first four mode names are checked, so a later mode's lines are matched by name
    // alone.
    if (title == "COMMON") return CommonWindow;
    for (std::size_t m = 0; m < modeNames_.size() && m < 4; ++m)
        if (modeNames_[m] == title) return 3 + static_cast<int>(m);
    return 0;
}

// The definition row of each save/restore row, or none. Lines in sections
// that name a window take their rows there first, so that a line elsewhere
// cannot take a row that its own section's line is waiting for. A line of
// such a section that finds its window's rows of that name all taken, or
// that repeats a line of its section whose name the window lacks, is a
// duplicate: it must not fall through to a row on another page.
std::vector<TUIFile::Match> TUIFile::matchParameters() {
    clearMatchedFlags();
    std::vector<Match> match(savResRows_.size());
    // Pairs of section and name whose window has no row of that name. The first such line goes on
    // to the name-only pass, and a repeat of it is a duplicate.
    std::vector<std::pair<std::string, std::string>> fallenThrough;
    for (std::size_t i = 0; i < savResRows_.size(); ++i) {
        const TUISavResRow& saved = savResRows_[i];
        const int window = sectionWindow(saved.section);
        if (window == 0) continue;
        auto named = [&](const TUIWinDefRow& r) {
            return r.windowIndex == window && r.name == saved.name;
        };
        if (std::none_of(rows_.begin(), rows_.end(), named)) {
            const std::pair<std::string, std::string> key{saved.section, saved.name};
            if (std::find(fallenThrough.begin(), fallenThrough.end(), key) != fallenThrough.end())
                match[i].duplicate = true;
            else
                fallenThrough.push_back(key);
            continue;
        }
        auto it = std::find_if(rows_.begin(), rows_.end(),
                               [&](const TUIWinDefRow& r) { return !r.matched && named(r); });
        // All rows of that name in the window are taken: with one SP row, a second SP line under
        // COMMON is a duplicate.
        if (it == rows_.end()) {
            match[i].duplicate = true;
            continue;
        }
        it->matched = true;
        match[i].row = &*it;
    }
    // In the second pass, each line that is still unmatched and is not a duplicate takes the first
    // free row of its name in any window.
    for (std::size_t i = 0; i < savResRows_.size(); ++i)
        if (!match[i].row && !match[i].duplicate)
            match[i].row = findUnmatchedRow(savResRows_[i].name);
    return match;
}

std::optional<TLineProblem> TUIFile::lineProblem(const TUISavResRow& saved,
                                                 const Match& match) const {
    TLineProblem problem{saved.line, saved.section, std::string(trimmed(saved.name)),
                         std::string(trimmed(saved.value))};
    // Faults are tested in this order, so an unreadable line is reported as unreadable even if its
    // name is unknown.
    if (saved.unreadable)
        problem.fault = LineFault::Unreadable;
    else if (match.duplicate)
        problem.fault = LineFault::Duplicate;
    else if (!match.row)
        problem.fault = LineFault::UnknownName;
    else if (!carriesValue(match.row->type))
        return std::nullopt;
    else {
        problem.decimals = match.row->decimals;
        switch (checkedRawValue(saved.value, match.row->decimals).fault) {
        case ValueFault::None: return std::nullopt;
        case ValueFault::NotANumber: problem.fault = LineFault::NotANumber; break;
        case ValueFault::OutOfRange: problem.fault = LineFault::OutOfRange; break;
        case ValueFault::TooManyDecimals: problem.fault = LineFault::TooManyDecimals; break;
        }
    }
    return problem;
}

// Every line is checked before anything is stored. If there is any problem and writeValidRows is
// false, nothing is stored; otherwise good values are stored. Value faults count in refusedValues,
// and all other faults in unknownLines.
TApplyResult TUIFile::applyParameters(ValueTables& tables, bool writeValidRows) {
    TApplyResult result;
    const std::vector<Match> match = matchParameters();
    std::vector<std::pair<const TUIWinDefRow*, std::int16_t>> good;
    for (std::size_t i = 0; i < savResRows_.size(); ++i) {
        if (auto problem = lineProblem(savResRows_[i], match[i])) {
            const bool valueFault = problem->fault == LineFault::NotANumber ||
                                    problem->fault == LineFault::OutOfRange ||
                                    problem->fault == LineFault::TooManyDecimals;
            ++(valueFault ? result.refusedValues : result.unknownLines);
            result.problems.push_back(std::move(*problem));
        } else if (carriesValue(match[i].row->type)) {
            good.emplace_back(match[i].row,
                              checkedRawValue(savResRows_[i].value, match[i].row->decimals).raw);
        }
    }
    // Relies on the matched flags left by matchParameters.
    for (const TUIWinDefRow& r : rows_)
        if (isParameterRow(r) && !r.matched) ++result.unnamed;
    logProblems(result);
    result.refused = !result.problems.empty() && !writeValidRows;
    if (result.refused) return result;
    for (const auto& [row, raw] : good) {
        tables.setShown(row->type, row->address, raw);
        // The index is the row's offset in rows_, which does not change between matching and this
        // loop.
        result.stored.push_back(static_cast<std::size_t>(row - rows_.data()));
    }
    return result;
}

void TUIFile::logProblems(const TApplyResult& result) {
    if (result.problems.empty()) return;
    log_.line(text("PAR_FILE_PROBLEMS") + ": " + savResPath_);
    for (const TLineProblem& problem : result.problems)
        log_.line(problemText(problem));
}

void TUIFile::logParameters() {
    log_.line("");
    log_.line("SAVE/RESTORE ROW DEFINITIONS");
    log_.line("Parameter name------ Value-- Units---------");
    for (const TUISavResRow& r : savResRows_)
        log_.line(formatText("%20s %-7s %s", r.name.c_str(), r.value.c_str(), r.units.c_str()));
    log_.line("");
}

} // namespace kvr::app
