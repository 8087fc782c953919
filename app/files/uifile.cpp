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
    if (line.size() < first) return {};
    return line.substr(first - 1, last - first + 1);
}

std::uint8_t numericColumn(std::string_view line, std::size_t first, std::size_t last) {
    std::string_view text = columns(line, first, last);
    auto blank = std::find_if(text.begin(), text.end(), isBlank);
    text = text.substr(0, static_cast<std::size_t>(blank - text.begin()));
    return static_cast<std::uint8_t>(integerOr(text, 0));
}

std::string padLeft(std::string_view text, std::size_t width) {
    std::string out(width > text.size() ? width - text.size() : 0, ' ');
    return out.append(text);
}

std::string padRight(std::string_view text, std::size_t width) {
    std::string out(text);
    if (width > out.size()) out.append(width - out.size(), ' ');
    return out;
}

bool carriesValue(char type) {
    return type == 'A' || type == 'I';
}

bool numberColumn(std::string_view line, std::size_t first, std::size_t last) {
    std::string_view text = columns(line, first, last);
    auto blank = std::find_if(text.begin(), text.end(), isBlank);
    return parseInteger(text.substr(0, static_cast<std::size_t>(blank - text.begin()))).has_value();
}

// The title of a section line: what stands between "[" and "]" (or the end).
std::string titleOf(std::string_view line) {
    line.remove_prefix(1);
    return std::string(line.substr(0, line.find(']')));
}

} // namespace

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

bool TUIFile::load() {
    auto content = readText(filePath_);
    if (content) loadText(*content);
    return content.has_value();
}

// The file's text; a character without a Latin-1 code is reported with its
// line.
std::optional<std::string> TUIFile::readText(const std::string& path) {
    std::vector<int> unmapped;
    auto content = readProgramFile(path, "FILE NOT EXISTS: ", errorText_, &unmapped);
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

bool TUIFile::rowReadable(std::string_view line) {
    return numberColumn(line, 36, 37) && numberColumn(line, 48, std::string_view::npos);
}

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

void TUIFile::setPathInDataFolder(std::string_view name) {
    savResPath_ = batchPath(name);
}

std::string TUIFile::batchPath(std::string_view name) const {
    return joinPath(programDir_, {dataFolder_, name});
}

bool TUIFile::createFile() {
    return out_.open(savResPath_);
}

std::string TUIFile::sectionTitle(int modeIndex) const {
    if (modeIndex == CommonMode) return "COMMON";
    if (modeIndex >= 0 && static_cast<std::size_t>(modeIndex) < modeNames_.size())
        return modeNames_[static_cast<std::size_t>(modeIndex)];
    return {};
}

std::string TUIFile::valueText(const TUIWinDefRow& row, std::int16_t value) {
    if (!carriesValue(row.type)) return {};
    if (row.type == 'I' && row.decimals == 0) return formatText("%7d", value);
    return scaledText(value, row.decimals);
}

bool TUIFile::writeSection(std::uint8_t window, int modeIndex, const ValueTables& tables) {
    std::string title = sectionTitle(modeIndex);
    if (title.empty()) return true;
    bool ok = out_.write("[" + title + "]\r\n");
    for (const TUIWinDefRow& row : rows_) {
        if (row.windowIndex != window) continue;
        std::string value = valueText(row, tables.shown(row.type, row.address));
        ok =
            out_.write(padLeft(row.name, 20) + padRight(value, 7) + " " + row.units + "\r\n") && ok;
    }
    return out_.write("\r\n") && ok;
}

bool TUIFile::closeFile() {
    return out_.close();
}

bool TUIFile::loadParameters() {
    auto content = readText(savResPath_);
    if (content) loadParametersText(*content);
    return content.has_value();
}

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
    for (const std::string& line : splitLines(content)) {
        if (!line.empty() && line.front() == '[') section = titleOf(line);
        if (isEmptyOrComment(line) || line.front() == '[' || !hasField(line)) continue;
        std::string_view text(line);
        savResRows_.push_back({std::string(columns(text, 1, 20)), valueField(text), {}, section});
    }
}

// The window whose section carries that title; 0 for a title that names none.
int TUIFile::sectionWindow(const std::string& title) const {
    if (title == "COMMON") return CommonWindow;
    for (std::size_t m = 0; m < modeNames_.size() && m < 4; ++m)
        if (modeNames_[m] == title) return 3 + static_cast<int>(m);
    return 0;
}

// The definition row of each save/restore row, or nullptr. Lines in sections
// that name a window take their rows there first, so that a line elsewhere
// cannot take a row that its own section's line is waiting for.
std::vector<TUIWinDefRow*> TUIFile::matchParameters() {
    clearMatchedFlags();
    std::vector<TUIWinDefRow*> match(savResRows_.size(), nullptr);
    for (std::size_t i = 0; i < savResRows_.size(); ++i) {
        const int window = sectionWindow(savResRows_[i].section);
        if (window == 0) continue;
        auto it = std::find_if(rows_.begin(), rows_.end(), [&](const TUIWinDefRow& r) {
            return !r.matched && r.windowIndex == window && r.name == savResRows_[i].name;
        });
        if (it == rows_.end()) continue;
        it->matched = true;
        match[i] = &*it;
    }
    for (std::size_t i = 0; i < savResRows_.size(); ++i)
        if (!match[i]) match[i] = findUnmatchedRow(savResRows_[i].name);
    return match;
}

TApplyResult TUIFile::applyParameters(ValueTables& tables) {
    TApplyResult result;
    const std::vector<TUIWinDefRow*> match = matchParameters();
    for (std::size_t i = 0; i < savResRows_.size(); ++i) {
        const TUISavResRow& saved = savResRows_[i];
        TUIWinDefRow* row = match[i];
        if (!row) {
            messages_.show(Warning, "PARAMETRO INESISTENTE\r\n" + saved.name, false);
            ++result.unknownLines;
            continue;
        }
        if (!carriesValue(row->type)) continue;
        const CheckedValue value = checkedRawValue(saved.value, row->decimals);
        if (value.fault != ValueFault::None) {
            const char* reason =
                value.fault == ValueFault::NotANumber ? "PAR_NOT_A_NUMBER" : "PAR_OUT_OF_RANGE";
            messages_.show(Warning,
                           text("PAR_BAD_VALUE") + "\r\n" + std::string(trimmed(saved.name)) +
                               "\r\n\"" + std::string(trimmed(saved.value)) + "\": " + text(reason),
                           false);
            ++result.refusedValues;
            continue;
        }
        tables.setShown(row->type, row->address, value.raw);
        result.stored.push_back(static_cast<std::size_t>(row - rows_.data()));
    }
    for (const TUIWinDefRow& r : rows_)
        if (isParameterRow(r) && !r.matched) ++result.unnamed;
    return result;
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
