#pragma once

// One language for every text of a run: the string table's column, Qt's own
// texts (its dialogs and buttons, from the Qt translations of the system),
// the captions that the windows are built with, and the traffic monitor's
// texts, which the serial library takes through its interface.
//
// Threads: GUI thread only.

#include "kvr/app/language.h"

class QWidget;

namespace kvr::app {

class TAppStrings;

// Makes the language the one of the run, from now on; call it once the
// string table is in use. Windows shown later show their captions in it.
void useLanguage(TAppStrings& strings, Language language);

// Shows the captions of the window and of every widget in it in the
// language of the string table in use (see captionKeyOf): titles, labels,
// buttons, tool tips and the items of drop-down boxes. Done by useLanguage's
// watch whenever a window is shown.
void translateCaptions(QWidget& window);

} // namespace kvr::app
