#include "kvr/app/conffile.h"

#include "kvr/app/appstrings.h"
#include "kvr/app/fields.h"
#include "kvr/app/texts.h"
#include "kvr/textfile.h"

namespace kvr::app {

namespace {

// The two sections read two fields each, whatever their header says.
constexpr std::size_t ValuesPerRow = 2;

// Room for the program directory and the longest file name in a folder.
constexpr std::size_t MaxFolderLength = 1024;
constexpr std::size_t MaxNameLength = 255;

// Why a folder of the file may not be used: the program writes its data and
// its log only inside its own directory. Empty when it may.
const char* folderFault(std::string_view folder) {
    if (folder.size() > MaxFolderLength) return "CFG_FOLDER_TOO_LONG";
    if (!folder.empty() && (folder.front() == '/' || folder.front() == '\\'))
        return "CFG_FOLDER_OUTSIDE";
    std::size_t pos = 0;
    while (pos <= folder.size()) {
        std::size_t end = folder.find_first_of("/\\", pos);
        if (end == std::string_view::npos) end = folder.size();
        const std::string_view name = folder.substr(pos, end - pos);
        if (name == "..") return "CFG_FOLDER_OUTSIDE";
        if (name.size() > MaxNameLength) return "CFG_FOLDER_TOO_LONG";
        pos = end + 1;
    }
    return nullptr;
}

} // namespace

TConfFile::TConfFile(TAppStrings& strings, std::string_view programDir, std::string_view fileName)
    : strings_(strings), filePath_(joinPath(programDir, {fileName})) {
    strings_.registerDefault("CFG_BAD_DEF_FIELDS", "(#FIELDS) NON TROVATO!", "(#FIELDS) NOT FOUND",
                             "(#FIELDS) NOT FOUND", "(#FIELDS) NOT FOUND");
    strings_.registerDefault("CFG_BAD_NUM_PAR", "NUMERO PARAM. ERRATO RIGA",
                             "BAD PARAM. NUMBER ROW", "BAD PARAM. NUMBER ROW",
                             "BAD PARAM. NUMBER ROW");
}

bool TConfFile::load() {
    auto content = readProgramFile(filePath_, "FILE NOT EXISTS", errorText_);
    return content && loadText(*content);
}

bool TConfFile::loadText(std::string_view content) {
    int lineNumber = 0;
    for (const std::string& line : splitLines(content)) {
        ++lineNumber;
        if (isEmptyOrComment(line)) continue;
        auto fields = splitFields(line);
        if (fields.empty()) continue;
        bool ok = fields[0] == "#FIELDS" ? header(fields, lineNumber) : dataRow(fields, lineNumber);
        if (!ok) return false;
    }
    return true;
}

// A header needs a count that is an integer and a section name; a malformed
// one is reported like a row with a bad number of fields.
bool TConfFile::header(const std::vector<std::string>& fields, int lineNumber) {
    auto count = fields.size() >= 3 ? parseInteger(fields[1]) : std::nullopt;
    if (!count) return badRow(lineNumber);
    fieldCount_ = static_cast<std::int16_t>(*count);
    section_ = fields[2];
    return true;
}

bool TConfFile::dataRow(const std::vector<std::string>& fields, int lineNumber) {
    if (fieldCount_ > 0 && fields.size() < static_cast<std::size_t>(fieldCount_))
        return badRow(lineNumber);
    bool known = section_ == "DIRECTORIES" || section_ == "OTHER";
    if (!known) return fail(strings_.lookup("CFG_BAD_DEF_FIELDS"));
    if (fields.size() < ValuesPerRow) return badRow(lineNumber);
    if (section_ == "DIRECTORIES") {
        for (const std::string& folder : {fields[0], fields[1]})
            if (const char* fault = folderFault(folder))
                return fail(formatText("%s %d: %s", text(fault).c_str(), lineNumber,
                                       folder.substr(0, 80).c_str()));
        dataFolder_ = fields[0];
        logFolder_ = fields[1];
    } else {
        logEnable_ = integerOr(fields[0], 0) != 0;
        logLevel_ = integerOr(fields[1], 0);
    }
    return true;
}

bool TConfFile::badRow(int lineNumber) {
    return fail(formatText("%s %d !", strings_.lookup("CFG_BAD_NUM_PAR").c_str(), lineNumber));
}

bool TConfFile::fail(const std::string& text) {
    errorText_ = text;
    return false;
}

} // namespace kvr::app
