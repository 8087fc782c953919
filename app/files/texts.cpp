#include "kvr/app/texts.h"

#include "kvr/app/appstrings.h"

namespace kvr::app {

namespace {

struct KeyedText {
    const char* key;
    const char* italian;
    const char* english;
};

constexpr KeyedText Defaults[] = {
    {"FILE_NOT_READABLE", "FILE NON LEGGIBILE", "FILE NOT READABLE"},
    {"FILE_NOT_REGULAR", "NON E' UN FILE", "NOT A REGULAR FILE"},
    {"FILE_TOO_LARGE", "FILE TROPPO GRANDE", "FILE TOO LARGE"},
    {"TEXT_NOT_LATIN1", "CARATTERE NON RAPPRESENTABILE, RIGA",
     "CHARACTER WITHOUT A LATIN-1 CODE, LINE"},
    {"UI_BAD_ROW", "FINESTRA O INDIRIZZO ILLEGGIBILE, RIGA",
     "WINDOW OR ADDRESS NOT READABLE, LINE"},
    {"PAR_BAD_VALUE", "VALORE NON VALIDO", "VALUE NOT VALID"},
    {"PAR_NOT_A_NUMBER", "NON E' UN NUMERO", "NOT A NUMBER"},
    {"PAR_OUT_OF_RANGE", "FUORI DA -32768..65535", "OUTSIDE -32768..65535"},
    {"BATCH_NOTHING_NAMED", "IL FILE NON NOMINA ALCUN PARAMETRO", "THE FILE NAMES NO PARAMETER"},
    {"BATCH_VALUES_REFUSED", "VALORI NON VALIDI NEL FILE", "VALUES NOT VALID IN THE FILE"},
    {"BATCH_NAME_REFUSED", "NOME DI FILE NON AMMESSO", "FILE NAME NOT ALLOWED"},
    {"BATCH_OUTSIDE_DATA", "FUORI DALLA CARTELLA DATI", "OUTSIDE THE DATA FOLDER"},
    {"BATCH_IS_UI_FILE", "E' IL FILE DI DEFINIZIONE IN USO", "IT IS THE UI DEFINITION IN USE"},
    {"CMDLINE_NO_BATCH", "/X SENZA BATCH", "/X WITHOUT A BATCH"},
    {"CMDLINE_READ_AND_WRITE", "/R E /W INSIEME", "/R AND /W TOGETHER"},
    {"CMDLINE_NO_NAME", "/R O /W SENZA NOME DI FILE", "/R OR /W WITHOUT A FILE NAME"},
    {"CMDLINE_X_ALONE", "NE' /R NE' /W", "NEITHER /R NOR /W"},
    {"RECORD_OTHER_COLUMNS", "IL FILE HA ALTRE COLONNE", "THE FILE HOLDS OTHER COLUMNS"},
    {"RECORD_IS_BATCH_FILE", "E' IL FILE DEL BATCH", "IT IS THE BATCH'S FILE"},
    {"BATCH_INTERRUPTED", "BATCH INTERROTTO DA UN SEGNALE", "BATCH INTERRUPTED BY A SIGNAL"},
    {"PORT_NOT_PRESENT", "DISPOSITIVO NON PRESENTE", "DEVICE NOT PRESENT"},
    {"PORT_BUSY", "OCCUPATA, IN USO DA UN ALTRO PROGRAMMA", "BUSY, IN USE BY ANOTHER PROGRAM"},
    {"PORT_NO_PERMISSION", "PERMESSO NEGATO, L'UTENTE DEVE APPARTENERE AL GRUPPO",
     "NO PERMISSION, THE USER MUST BELONG TO THE GROUP"},
    {"PORT_LOST", "DISPOSITIVO SCOLLEGATO", "DEVICE LOST (UNPLUGGED)"},
    {"PORT_SETTINGS_REFUSED", "IMPOSTAZIONI DI LINEA RIFIUTATE", "LINE SETTINGS REFUSED"},
    {"PORT_FAILED", "ERRORE DELLA PORTA", "PORT ERROR"},
    {"PORT_WAITING", "IN ATTESA DELLA PORTA", "WAITING FOR THE PORT"},
    {"PORT_BACK", "PORTA DI NUOVO DISPONIBILE", "PORT AVAILABLE AGAIN"},
    {"TREND_TITLE", "ANDAMENTO DELLE MISURE", "TREND OF THE MEASUREMENTS"},
    {"TREND_BUTTON", "F5 - TREND", "F5 - TREND"},
    {"TREND_SPAN_1MIN", "1 min", "1 min"},
    {"TREND_SPAN_10MIN", "10 min", "10 min"},
    {"TREND_SPAN_1H", "1 h", "1 h"},
    {"TREND_SPAN_8H", "8 h", "8 h"},
    {"TREND_PAUSE", "PAUSA", "PAUSE"},
    {"TREND_RESUME", "RIPRENDI", "RESUME"},
    {"TREND_SAVE_PICTURE", "SALVA IMMAGINE", "SAVE PICTURE"},
    {"TREND_SAVE_DATA", "SALVA DATI", "SAVE DATA"},
    {"TREND_RECORD", "REGISTRA", "RECORD"},
    {"TREND_RECORDING", "REGISTRAZIONE IN", "RECORDING INTO"},
    {"TREND_NOT_SAVED", "FILE NON SCRITTO", "FILE NOT WRITTEN"},
    {"TREND_NOT_RECORDING", "REGISTRAZIONE NON AVVIATA", "RECORDING NOT STARTED"},
    {"RECORD_WRITE_FAILED", "REGISTRAZIONE NON SCRITTA", "RECORDING NOT WRITTEN"},
    {"RECORD_WRITE_AGAIN", "REGISTRAZIONE DI NUOVO SCRITTA", "RECORDING WRITTEN AGAIN"},
    {"FILE_IS_LINK", "E' UN COLLEGAMENTO SIMBOLICO", "IT IS A SYMBOLIC LINK"},
    {"LOG_NOT_REGULAR", "IL FILE DEL LOG NON E' UN FILE, IL LOG NON SARA' SCRITTO",
     "THE LOG FILE IS NOT A REGULAR FILE, NO LOG WILL BE WRITTEN"},
    {"COM_NOT_BOUND", "NESSUN ADATTATORE ASSEGNATO", "NO ADAPTER BOUND"},
    {"COM_FIXED_OUTSIDE", "FISSATA DALL'ESTERNO DA LINEDRV_DEVICE_DIR",
     "FIXED FROM OUTSIDE BY LINEDRV_DEVICE_DIR"},
    {"COM_BIND_FAILED", "ASSEGNAZIONE NON ESEGUITA", "BINDING NOT DONE"},
    {"COM_NOT_A_LINK", "NON E' UN COLLEGAMENTO, LASCIATO COM'E'", "NOT A LINK, LEFT AS IT IS"},
    {"SETUP_ADAPTER", "Adattatore", "Adapter"},
    {"SETUP_KEEP_BINDING", "(non cambiare)", "(leave as it is)"},
    {"LIST_COM_PORTS", "PORTE COM", "COM PORTS"},
    {"LIST_SERIAL_DEVICES", "DISPOSITIVI SERIALI", "SERIAL DEVICES"},
    {"LIST_NO_DEVICES", "NESSUNO", "NONE"},
};

TAppStrings*& table() {
    static TAppStrings* strings = nullptr;
    return strings;
}

} // namespace

void registerTexts(TAppStrings& strings) {
    for (const KeyedText& t : Defaults)
        strings.registerDefault(t.key, t.italian, t.english, t.english, t.english);
}

void useStringTable(TAppStrings* strings) {
    table() = strings;
    if (strings) registerTexts(*strings);
}

std::string text(std::string_view key) {
    if (table()) return table()->lookup(key);
    for (const KeyedText& t : Defaults)
        if (key == t.key) return t.italian;
    return "?" + std::string(key);
}

std::string portCauseText(int port, PortCause cause, const std::string& group) {
    const char* key = "PORT_FAILED";
    switch (cause) {
    case PortCause::None: return {};
    case PortCause::NotPresent: key = "PORT_NOT_PRESENT"; break;
    case PortCause::Busy: key = "PORT_BUSY"; break;
    case PortCause::NoPermission: key = "PORT_NO_PERMISSION"; break;
    case PortCause::Lost: key = "PORT_LOST"; break;
    case PortCause::SettingsRefused: key = "PORT_SETTINGS_REFUSED"; break;
    case PortCause::Failed: break;
    }
    std::string line = "COM" + std::to_string(port) + ": " + text(key);
    if (cause == PortCause::NoPermission && !group.empty()) line += " " + group;
    return line;
}

} // namespace kvr::app
