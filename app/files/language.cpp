/*
 * Reads the language from the setup file in the program folder and maps it to a string-table
 * column. Only "EN", in any letter case, selects English (column 1); any other value, or no entry
 * (read as "IT"), selects Italian (column 0).
 */
#include "kvr/app/language.h"

#include "kvr/app/setupfile.h"
#include "kvr/inifile.h"
#include "kvr/textfile.h"

#include <algorithm>
#include <cctype>
#include <string>

namespace kvr::app {

Language readLanguage(std::string_view programDir) {
    const IniFile ini(joinPath(programDir, {SetupFileName}));
    std::string value = ini.readString(LanguageSection, LanguageKey, "IT");
    std::transform(value.begin(), value.end(), value.begin(),
                   [](unsigned char c) { return static_cast<char>(std::toupper(c)); });
    return value == "EN" ? Language::English : Language::Italian;
}

int textColumn(Language language) {
    return language == Language::English ? 1 : 0;
}

} // namespace kvr::app
