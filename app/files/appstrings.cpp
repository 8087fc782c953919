/*
 * Loads keyed texts, each with four variants, from a program file and answers lookups from the
 * variant chosen by column_. registerDefault adds a key the file lacks both in memory and as a new
 * line appended to the file. The widest key and widest first text seen so far set the padding of
 * appended lines. Lookups scan items_ in load order, so the first of duplicate keys wins.
 */
#include "kvr/app/appstrings.h"

#include "kvr/app/fields.h"
#include "kvr/textfile.h"

#include <algorithm>

namespace kvr::app {

namespace {

// Pads after the closing quote up to width, then adds one separator blank: "ab" with width 4
// becomes the quoted text followed by three blanks.
void appendQuoted(std::string& line, std::string_view text, std::size_t width) {
    line += '"';
    line += text;
    line += '"';
    if (width > text.size()) line.append(width - text.size(), ' ');
    line += ' ';
}

// The text ends with a line end, or is empty: an appended line starts a line
// of its own.
bool endsWithLineEnd(const std::string& path) {
    // A missing or unreadable file counts as ending with a line end, so no break is prepended.
    auto content = readFileBytes(path);
    return !content || content->empty() || content->back() == '\n' || content->back() == '\r';
}

} // namespace

TAppStrings::TAppStrings(std::string_view programDir, std::string_view fileName)
    : filePath_(joinPath(programDir, {fileName})) {
    items_.reserve(100);
}

bool TAppStrings::load() {
    auto content = readProgramFile(filePath_, "FILE NOT EXISTS: ", errorText_, &unmappedLines_);
    if (content) loadText(*content);
    return content.has_value();
}

void TAppStrings::loadText(std::string_view content) {
    for (const std::string& line : splitLines(content)) {
        if (isEmptyOrComment(line)) continue;
        auto fields = splitFields(line);
        // Lines with fewer than five fields are skipped silently; extra fields are ignored.
        if (fields.size() < 5) continue;
        _StringItem item{fields[0], {fields[1], fields[2], fields[3], fields[4]}};
        keyWidth_ = std::max(keyWidth_, item.key.size());
        // Measured on the first text only, yet used to pad all four texts.
        textWidth_ = std::max(textWidth_, item.texts[0].size());
        items_.push_back(std::move(item));
    }
}

const _StringItem* TAppStrings::find(std::string_view key) const {
    auto it = std::find_if(items_.begin(), items_.end(),
                           [&](const _StringItem& item) { return item.key == key; });
    return it == items_.end() ? nullptr : &*it;
}

std::string TAppStrings::lookup(std::string_view key) const {
    const _StringItem* item = find(key);
    // An unknown key yields "?" followed by the key, for example "?CFG_X".
    return item ? item->texts[static_cast<std::size_t>(column_)] : "?" + std::string(key);
}

std::string TAppStrings::registrationLine(const _StringItem& item) const {
    std::string line;
    appendQuoted(line, item.key, keyWidth_);
    for (const std::string& text : item.texts)
        appendQuoted(line, text, textWidth_);
    return line + "\r\n";
}

void TAppStrings::registerDefault(std::string_view key, std::string_view text1,
                                  std::string_view text2, std::string_view text3,
                                  std::string_view text4) {
    // A key that is already present is neither added nor written again.
    if (find(key)) return;
    items_.push_back(
        {std::string(key),
         {std::string(text1), std::string(text2), std::string(text3), std::string(text4)}});
    std::string line = registrationLine(items_.back());
    // A CR LF is prepended when the file's last line has no end, so the new line does not join it.
    if (!endsWithLineEnd(filePath_)) line.insert(0, "\r\n");
    appendBytes(filePath_, line);
}

} // namespace kvr::app
