#pragma once

// The language of a run: one for every text of the program, chosen by the
// key Language of section UI in the setup file ("IT", as when the key is
// missing, or "EN"). Italian is text column 1 of the string table, English
// column 2.
//
// Threads: main thread only.

#include <string_view>

namespace kvr::app {

enum class Language { Italian, English };

inline constexpr const char* LanguageSection = "UI";
inline constexpr const char* LanguageKey = "Language";

// The language named by the setup file in the program directory; a file
// without the key, or one that cannot be read, means Italian. Any value but
// "EN" (letter case aside) is Italian as well.
Language readLanguage(std::string_view programDir);

// The text column of the string table for the language, counted from 0.
int textColumn(Language language);

} // namespace kvr::app
