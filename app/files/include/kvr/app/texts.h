#pragma once

// The keyed texts of the messages that tell the operator what went wrong with
// a file, a value or the command line. Each key has built-in defaults (Italian
// in column 1, English in the others); once the program's string table is in
// use, a key is looked up there and a missing one is appended to it, as for
// every other key. Before that (the string table itself cannot be read) the
// built-in Italian text is used.
//
// Threads: main thread only.

#include "kvr/portaccess.h"

#include <string>
#include <string_view>

namespace kvr::app {

class TAppStrings;

// The string table that text() reads from now on; its missing keys are
// registered with their defaults. nullptr goes back to the built-in texts.
void useStringTable(TAppStrings* strings);

// The text of a key: the column of the string table in use, else the
// built-in Italian text; "?" and the key for a key that has no default.
std::string text(std::string_view key);

// The key of a window caption whose built-in text, in either language, is
// the text shown; empty for any other text. The caption is then shown as
// text(key), in the language of the run.
std::string captionKeyOf(std::string_view shown);

// Registers every key of this module with its defaults in the table.
void registerTexts(TAppStrings& strings);

// Why COM<port> cannot be used, for the operator: "COM1: BUSY, IN USE BY
// ANOTHER PROGRAM"; a missing permission names the device's group. Empty for
// PortCause::None.
std::string portCauseText(int port, PortCause cause, const std::string& group = {});

} // namespace kvr::app
