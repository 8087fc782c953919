/*
 * Holds the built-in table of message texts, each under a key with an Italian and an English form,
 * and answers lookups by key. A single TAppStrings pointer, kept in a function-local static, is
 * shared by two functions: useStringTable sets it and registers every default into it, and text()
 * asks it whenever it is set. Without a table, text() falls back to the Italian column of
 * Defaults. captionKeyOf turns a caption shown in either language back into its CAPTION_ key.
 * portCauseText builds a port's "COMn: cause" line through text(), so it follows whichever source
 * is active.
 */
#include "kvr/app/texts.h"

#include "kvr/app/appstrings.h"

namespace kvr::app {

namespace {

// One row of the built-in table. All three members point at string literals, so the rows can live
// in a constexpr array and nothing has to be freed.
struct KeyedText {
    // The lookup key. text(), captionKeyOf and registerTexts compare or pass it as it is, and
    // captionKeyOf selects rows by its CAPTION_ prefix.
    const char* key;
    // Returned by text() when no TAppStrings is set, and handed first to registerDefault.
    const char* italian;
    // Handed to registerDefault for its three remaining text slots; captionKeyOf also matches
    // shown text against it.
    const char* english;
};

// Both text() and captionKeyOf search this array from front to back, so the first matching row
// wins. Texts ending in a word such as LINE or ROW are completed by their caller: uifile.cpp, for
// one, formats TEXT_NOT_LATIN1 and UI_BAD_ROW with "%s %d" and a line number. Ranges quoted inside
// texts, such as SCAN_BAD_TIMEOUT's 1..60000 ms, only describe a rule to the user, and nothing in
// this file checks them.
constexpr KeyedText Defaults[] = {
    {"FILE_NOT_READABLE", "FILE NON LEGGIBILE", "FILE NOT READABLE"},
    {"FILE_NOT_REGULAR", "NON E' UN FILE", "NOT A REGULAR FILE"},
    {"FILE_TOO_LARGE", "FILE TROPPO GRANDE", "FILE TOO LARGE"},
    {"TEXT_NOT_LATIN1", "CARATTERE NON RAPPRESENTABILE, RIGA",
     "CHARACTER WITHOUT A LATIN-1 CODE, LINE"},
    {"UI_BAD_ROW", "FINESTRA O INDIRIZZO ILLEGGIBILE, RIGA",
     "WINDOW OR ADDRESS NOT READABLE, LINE"},
    {"PAR_NOT_A_NUMBER", "NON E' UN NUMERO", "NOT A NUMBER"},
    {"EDIT_RANGE", "INTERVALLO", "RANGE"},
    {"EDIT_CURRENT", "VALORE ATTUALE", "CURRENT VALUE"},
    {"EDIT_ROW_NOT_USED", "PARAMETRO NON USATO DAL TIPO DI REGOLAZIONE, NON SCRITTO",
     "PARAMETER NOT USED BY THE REGULATION TYPE, NOT WRITTEN"},
    {"BATCH_NOTHING_NAMED", "IL FILE NON NOMINA ALCUN PARAMETRO", "THE FILE NAMES NO PARAMETER"},
    {"BATCH_VALUES_REFUSED", "VALORI NON VALIDI NEL FILE", "VALUES NOT VALID IN THE FILE"},
    {"BATCH_NAME_REFUSED", "NOME DI FILE NON AMMESSO", "FILE NAME NOT ALLOWED"},
    {"BATCH_OUTSIDE_DATA", "FUORI DALLA CARTELLA DATI", "OUTSIDE THE DATA FOLDER"},
    {"BATCH_IS_UI_FILE", "E' IL FILE DI DEFINIZIONE IN USO", "IT IS THE UI DEFINITION IN USE"},
    {"CMDLINE_NO_BATCH", "/X SENZA BATCH", "/X WITHOUT A BATCH"},
    {"CMDLINE_READ_AND_WRITE", "/R E /W INSIEME", "/R AND /W TOGETHER"},
    {"CMDLINE_NO_NAME", "/R O /W SENZA NOME DI FILE", "/R OR /W WITHOUT A FILE NAME"},
    {"CMDLINE_X_ALONE", "NE' /R NE' /W", "NEITHER /R NOR /W"},
    {"ADDRESS_TEXT", "NON E' UN INDIRIZZO", "NOT AN ADDRESS"},
    {"ADDRESS_RANGE", "INDIRIZZO OLTRE 207", "ADDRESS ABOVE 207"},
    {"ADDRESS_REVERSED", "INTERVALLO ROVESCIATO", "REVERSED RANGE"},
    {"ADDRESS_EMPTY", "NESSUN INDIRIZZO", "NO ADDRESS"},
    {"ADDRESS_LIST", "UN INTERVALLO, NON UN ELENCO", "ONE RANGE, NOT A LIST"},
    {"SCAN_BAD_TIMEOUT", "TEMPO DI RISPOSTA NON VALIDO (1..60000 ms)",
     "ANSWER TIME-OUT NOT VALID (1..60000 ms)"},
    {"SCAN_FOUND", "CONTROLLORI TROVATI", "CONTROLLERS FOUND"},
    {"RECORD_OTHER_COLUMNS", "IL FILE HA ALTRE COLONNE", "THE FILE HOLDS OTHER COLUMNS"},
    {"RECORD_IS_BATCH_FILE", "E' IL FILE DEL BATCH", "IT IS THE BATCH'S FILE"},
    {"BATCH_INTERRUPTED", "BATCH INTERROTTO DA UN SEGNALE", "BATCH INTERRUPTED BY A SIGNAL"},
    {"PAR_LINE", "RIGA", "LINE"},
    {"PAR_FILE_PROBLEMS", "RIGHE NON VALIDE NEL FILE", "LINES NOT VALID IN THE FILE"},
    {"PAR_FILE_REFUSED", "FILE NON VALIDO, NESSUN VALORE SCRITTO",
     "FILE NOT VALID, NOTHING WRITTEN"},
    {"PAR_DUPLICATE_LINE", "RIGA RIPETUTA NELLA SEZIONE", "LINE REPEATED IN ITS SECTION"},
    {"PAR_LINE_UNREADABLE", "RIGA ILLEGGIBILE", "LINE NOT READABLE"},
    {"PAR_OUTSIDE_RANGE", "FUORI DALL'INTERVALLO", "OUTSIDE THE RANGE"},
    {"PAR_TOO_MANY_DECIMALS", "PIU' DECIMALI DI QUANTI NE HA IL PARAMETRO",
     "MORE DECIMALS THAN THE PARAMETER HAS"},
    {"PAR_WRITE_VALID", "SCRIVI SOLO LE RIGHE VALIDE", "WRITE THE VALID ROWS ONLY"},
    {"PAR_CANCEL", "ANNULLA", "CANCEL"},
    {"BATCH_FILE_NOT_FOUND", "FILE NON TROVATO", "File not found"},
    {"BATCH_FILE_KEPT", "IL FILE E' RIMASTO COM'ERA", "THE FILE WAS LEFT AS IT WAS"},
    {"BATCH_ROWS_WRITTEN", "RIGHE SCRITTE", "ROWS WRITTEN"},
    {"BATCH_ROW_IN_FLIGHT", "FORSE SCRITTA", "MAY HAVE BEEN WRITTEN"},
    {"BATCH_ROWS_NOT_SENT", "RIGHE NON INVIATE", "ROWS NOT SENT"},
    {"FILE_NOT_SAVED", "FILE NON SALVATO", "FILE NOT SAVED"},
    {"CMDLINE_TWO_BATCHES", "PIU' DI UN BATCH TRA /R /W /C /U",
     "MORE THAN ONE BATCH OF /R /W /C /U"},
    {"CMDLINE_COMPARE_NO_NAME", "/C O /U SENZA NOME DI FILE", "/C OR /U WITHOUT A FILE NAME"},
    {"COMPARE_ROWS", "RIGHE CONFRONTATE", "ROWS COMPARED"},
    {"COMPARE_DIFFERING", "DIVERSE", "DIFFERING"},
    {"COMPARE_NOT_FOUND", "NON PRESENTI NEL CONTROLLORE", "NOT IN THE CONTROLLER"},
    {"UPDATE_UNCHANGED", "RIGHE INVARIATE", "ROWS UNCHANGED"},
    {"UPDATE_WRITTEN", "SCRITTE", "WRITTEN"},
    {"UPDATE_FAILED", "NON RIUSCITE", "FAILED"},
    {"UPDATE_SENT", "INVIATO", "SENT"},
    {"UPDATE_READ_BACK", "RILETTO", "READ BACK"},
    {"UPDATE_NOT_READ_BACK", "NON RILETTO", "NOT READ BACK"},
    {"UPDATE_NOT_IN_CONTROLLER", "NON PRESENTE NEL CONTROLLORE", "NOT IN THE CONTROLLER"},
    {"UPDATE_NOT_TAKEN", "VALORI NON PRESI DAL CONTROLLORE", "VALUES NOT TAKEN BY THE CONTROLLER"},
    {"CFG_FOLDER_OUTSIDE", "CARTELLA FUORI DALLA CARTELLA DEL PROGRAMMA, RIGA",
     "FOLDER OUTSIDE THE PROGRAM DIRECTORY, ROW"},
    {"CFG_FOLDER_TOO_LONG", "NOME DI CARTELLA TROPPO LUNGO, RIGA", "FOLDER NAME TOO LONG, ROW"},
    {"PORT_NOT_PRESENT", "DISPOSITIVO NON PRESENTE", "DEVICE NOT PRESENT"},
    {"PORT_BUSY", "OCCUPATA, IN USO DA UN ALTRO PROGRAMMA", "BUSY, IN USE BY ANOTHER PROGRAM"},
    {"PORT_NO_PERMISSION", "PERMESSO NEGATO, L'UTENTE DEVE APPARTENERE AL GRUPPO",
     "NO PERMISSION, THE USER MUST BELONG TO THE GROUP"},
    {"PORT_LOST", "DISPOSITIVO SCOLLEGATO", "DEVICE LOST (UNPLUGGED)"},
    {"PORT_SETTINGS_REFUSED", "IMPOSTAZIONI DI LINEA RIFIUTATE", "LINE SETTINGS REFUSED"},
    {"PORT_FAILED", "ERRORE DELLA PORTA", "PORT ERROR"},
    {"PORT_WAITING", "IN ATTESA DELLA PORTA", "WAITING FOR THE PORT"},
    {"PORT_BACK", "PORTA DI NUOVO DISPONIBILE", "PORT AVAILABLE AGAIN"},
    {"PORT_NOT_SERIAL_FILE", "NON E' UN DISPOSITIVO SERIALE (FILE)",
     "NOT A SERIAL DEVICE (REGULAR FILE)"},
    {"PORT_NOT_SERIAL_FOLDER", "NON E' UN DISPOSITIVO SERIALE (CARTELLA)",
     "NOT A SERIAL DEVICE (FOLDER)"},
    {"PORT_NOT_SERIAL_DEVICE",
     "NON E' UN DISPOSITIVO SERIALE (DISPOSITIVO A CARATTERI, NON UN TERMINALE)",
     "NOT A SERIAL DEVICE (CHARACTER DEVICE, NO TERMINAL)"},
    {"PORT_NOT_SERIAL_OTHER",
     "NON E' UN DISPOSITIVO SERIALE (PIPE, SOCKET O DISPOSITIVO A BLOCCHI)",
     "NOT A SERIAL DEVICE (PIPE, SOCKET OR BLOCK DEVICE)"},
    {"COM_GATEWAY", "GATEWAY ETHERNET", "ETHERNET GATEWAY"},
    {"SETUP_GATEWAY", "Gateway", "Gateway"},
    {"SETUP_GATEWAY_INVALID", "GATEWAY NON VALIDO (HOST:PORTA)", "INVALID GATEWAY (HOST:PORT)"},
    {"PORT_GW_REFUSED", "IL GATEWAY RIFIUTA LA CONNESSIONE", "GATEWAY REFUSED THE CONNECTION"},
    {"PORT_GW_UNREACHABLE", "GATEWAY NON RAGGIUNGIBILE", "GATEWAY UNREACHABLE"},
    {"PORT_GW_TIMED_OUT", "IL GATEWAY NON RISPONDE (TEMPO SCADUTO)",
     "GATEWAY DOES NOT ANSWER (TIMED OUT)"},
    {"PORT_GW_NAME_NOT_FOUND", "NOME DEL GATEWAY NON TROVATO", "GATEWAY NAME NOT FOUND"},
    {"PORT_GW_LOST", "CONNESSIONE AL GATEWAY PERSA", "CONNECTION TO THE GATEWAY LOST"},
    {"PORT_GW_UNCONFIRMED", "IMPOSTAZIONI DI LINEA NON CONFERMATE DAL GATEWAY",
     "LINE SETTINGS NOT ACKNOWLEDGED BY THE GATEWAY"},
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
    {"SCAN_BUTTON", "SCANSIONE", "SCAN"},
    {"SCAN_TITLE", "SCANSIONE DEL BUS", "BUS SCAN"},
    {"SCAN_ADDRESSES", "Indirizzi", "Addresses"},
    {"SCAN_START", "AVVIA", "START"},
    {"SCAN_CANCEL", "ANNULLA", "CANCEL"},
    {"SCAN_EXIT", "ESCI", "EXIT"},
    {"SCAN_SAVE_ADDRESS", "SALVA INDIRIZZO", "SAVE ADDRESS"},
    {"SCAN_WAITING_LINE", "ATTESA DELLA FINE DELLA RICHIESTA IN CORSO",
     "WAITING FOR THE REQUEST ON THE LINE TO END"},
    {"SCAN_RUNNING", "SCANSIONE IN CORSO", "SCANNING"},
    {"SCAN_CANCELLING", "ANNULLAMENTO, ATTESA DELLA RISPOSTA IN CORSO",
     "CANCELLING, WAITING FOR THE ANSWER ON THE LINE"},
    {"SCAN_CANCELLED", "SCANSIONE ANNULLATA", "SCAN CANCELLED"},
    {"SCAN_COL_ADDRESS", "Indirizzo", "Address"},
    {"SCAN_COL_PRODUCT", "Prodotto", "Product"},
    {"SCAN_COL_FIRMWARE", "Firmware", "Firmware"},
    {"SCAN_COL_KEY", "Chiave", "Key"},
    {"SCAN_COL_HARDWARE", "Hardware", "Hardware"},
    {"SCAN_COL_VARIANT", "Variante", "Variant"},
    {"SCAN_ADDRESS_IN_USE", "INDIRIZZO IN USO", "ADDRESS IN USE"},
    {"PANEL_ADDRESS", "INDIRIZZO", "ADDRESS"},
    {"MQTT_NO_HOST", "NESSUN BROKER INDICATO", "NO BROKER GIVEN"},
    {"MQTT_BAD_PORT", "PORTA NON VALIDA (1..65535)", "PORT NOT VALID (1..65535)"},
    {"MQTT_BAD_PREFIX", "PREFISSO NON VALIDO (VUOTO, + O #)", "PREFIX NOT VALID (EMPTY, + OR #)"},
    {"MQTT_PASSWORD_UNREADABLE", "FILE DELLA PASSWORD ILLEGGIBILE", "PASSWORD FILE NOT READABLE"},
    {"MQTT_PASSWORD_OPEN", "FILE DELLA PASSWORD ACCESSIBILE AD ALTRI UTENTI (chmod 600)",
     "PASSWORD FILE OPEN TO OTHER USERS (chmod 600)"},
    {"MQTT_OFF", "MQTT: PUBBLICAZIONE SPENTA", "MQTT: PUBLISHING OFF"},
    {"MQTT_CONNECTED", "MQTT: CONNESSO A", "MQTT: CONNECTED TO"},
    {"MQTT_DOWN", "MQTT: BROKER NON RAGGIUNGIBILE", "MQTT: BROKER NOT REACHABLE"},
    {"MQTT_REFUSED", "MQTT: CONNESSIONE RIFIUTATA DAL BROKER",
     "MQTT: CONNECTION REFUSED BY THE BROKER"},
    {"MQTT_NOT_SET_UP", "MQTT: CLIENT NON IMPOSTATO", "MQTT: CLIENT NOT SET UP"},
    {"MQTT_TITLE", "PUBBLICAZIONE MQTT", "MQTT PUBLISHING"},
    {"MQTT_BUTTON", "MQTT", "MQTT"},
    {"MQTT_ENABLED", "Pubblica le misure", "Publish the measurements"},
    {"MQTT_HOST", "Broker", "Broker"},
    {"MQTT_PORT", "Porta (0: 1883, TLS 8883)", "Port (0: 1883, TLS 8883)"},
    {"MQTT_PREFIX", "Prefisso", "Prefix"},
    {"MQTT_CLIENT_ID", "Client id", "Client id"},
    {"MQTT_USER", "Utente", "User"},
    {"MQTT_PASSWORD_FILE", "File della password", "Password file"},
    {"MQTT_CA_FILE", "File CA (TLS)", "CA file (TLS)"},
    {"MQTT_SAVE", "SALVA", "SAVE"},
    {"MQTT_CANCEL", "ANNULLA", "CANCEL"},
    {"MQTT_NOT_SAVED", "IMPOSTAZIONI NON SALVATE", "SETTINGS NOT SAVED"},
    {"MQTT_READ_ONLY", "Sola lettura: nulla di quanto arriva via MQTT scrive sul controllore",
     "Read-only: nothing received over MQTT writes to the controller"},
    {"STRIP_ANSWERING", "IN LINEA", "ANSWERING"},
    {"STRIP_RETRYING", "NUOVI TENTATIVI", "RETRYING"},
    {"STRIP_LOST", "LINEA PERSA", "LINE LOST"},
    {"STRIP_LAST_ANSWER", "ULTIMA RISPOSTA", "LAST ANSWER"},
    {"STRIP_NO_ANSWER", "NESSUNA RISPOSTA", "NO ANSWER YET"},
    {"STRIP_WRITES", "DA SCRIVERE", "TO WRITE"},
    {"STRIP_RECORDING", "REGISTRAZIONE", "RECORDING"},
    {"STRIP_EVENTS", "EVENTI", "EVENTS"},
    {"EVENTS_TITLE", "EVENTI RECENTI", "RECENT EVENTS"},
    {"EVENTS_CLOSE", "CHIUDI", "CLOSE"},
    {"LOAD_TITLE", "CONFRONTO DEL FILE CON IL CONTROLLORE", "FILE AGAINST THE CONTROLLER"},
    {"LOAD_SECTION", "SEZIONE", "SECTION"},
    {"LOAD_PARAMETER", "PARAMETRO", "PARAMETER"},
    {"LOAD_FILE_VALUE", "FILE", "FILE"},
    {"LOAD_CONTROLLER_VALUE", "CONTROLLORE", "CONTROLLER"},
    {"LOAD_UNITS", "UNITA'", "UNITS"},
    {"LOAD_NOT_RECEIVED", "NON RICEVUTO", "NOT RECEIVED"},
    {"LOAD_WRITE_DIFFERENCES", "SCRIVI DIFFERENZE", "WRITE DIFFERENCES"},
    {"LOAD_ALL", "CARICA TUTTO", "LOAD ALL"},
    {"LOAD_CANCEL", "ANNULLA", "CANCEL"},
    {"LOAD_ALL_HINT", "CARICA TUTTO: OGNI RIGA DEL FILE, DA SCRIVERE",
     "LOAD ALL: EVERY ROW OF THE FILE, TO BE WRITTEN"},
    {"LOAD_CHECKING", "VERIFICA DEI VALORI SCRITTI", "CHECKING THE VALUES WRITTEN"},

    // Captions of the windows, in the language of the run: each is shown
    // where a window holds the text of either column (captionKeyOf).
    {"CAPTION_SETUP", "IMPOSTAZIONE PORTA", "Setup"},
    {"CAPTION_PORT", "Porta", "Port"},
    {"CAPTION_PARITY", "Parita'", "Parity"},
    {"CAPTION_BYTE_SIZE", "Bit di dati", "Byte Size"},
    {"CAPTION_STOP_BITS", "Bit di stop", "Stop Bits"},
    {"CAPTION_NO_PARITY", "NESSUNA", "NO PARITY"},
    {"CAPTION_ODD", "DISPARI", "ODD"},
    {"CAPTION_EVEN", "PARI", "EVEN"},
    {"CAPTION_SAVE", "SALVA", "SAVE"},
    {"CAPTION_EXIT", "ESCI", "EXIT"},
    {"CAPTION_VALUE", "Valore", "Value"},
    {"CAPTION_APPLY", "APPLICA", "APPLY"},
    {"CAPTION_F10_EXIT", "F10 - ESCI", "F10 - EXIT"},
    {"CAPTION_F3_PANEL", "F3 - PANNELLO", "F3 - USER PANEL"},
    {"CAPTION_KVR_VERSION", "Versione KVR", "KVR version"},
    {"CAPTION_NO_VERSION", "Versione non trovata", "No version found"},
    {"CAPTION_MODE", "MODO", "MODE"},
    {"CAPTION_TYPE", "TIPO", "TYPE"},
    {"CAPTION_CONTROLLER", "CONTROLLORE", "CONTROLLER"},
    {"CAPTION_FIRMWARE_REV", "Rev. firmware", "Firmware rev."},
    {"CAPTION_KEY_REV", "Rev. chiave param.", "Param key rev."},
    {"CAPTION_HARDWARE_REV", "Rev. hardware", "Hardware rev."},
    {"CAPTION_NETWORK_ADDRESS", "Indirizzo di rete", "Network address"},
    {"CAPTION_MODE_PARAMETERS", "Parametri dipendenti dal modo", "Mode dependent parameters"},
    {"CAPTION_MEASUREMENTS", "Misure del sistema", "System measurements"},
    {"CAPTION_DIGITAL", "Variabili digitali", "Digital variables"},
    {"CAPTION_GLOBAL", "Parametri globali", "Global parameters"},
    {"CAPTION_READ", "LEGGI", "READ"},
    {"CAPTION_WRITE", "SCRIVI", "WRITE"},
    {"CAPTION_LOAD", "CARICA", "LOAD"},
    {"CAPTION_READ_HINT", "Legge i dati dal controllore", "Read data from target"},
    {"CAPTION_WRITE_HINT", "Scrive nel controllore i dati cambiati",
     "Write changed data to target"},
    {"CAPTION_LOAD_HINT", "Carica i dati da un file", "Load data from file"},
    {"CAPTION_SAVE_HINT", "Salva i dati in un file", "Save data to file"},
    {"CAPTION_AUTO_WRITE", "Auto SCRIVI", "Auto WRITE"},
    {"CAPTION_AUTO_WRITE_HINT", "Scrive dopo ogni modifica di un valore",
     "Issues a WRITE command after editing a value"},
    {"CAPTION_COM_SETUP", "PORTA COM", "COM SETUP"},
    {"CAPTION_WARNING", "ATTENZIONE", "WARNING"},
    {"CAPTION_FATAL_ERROR", "ERRORE FATALE", "FATAL ERROR"},
    {"MENU_BATCH_MODE", "MODO BATCH", "BATCH MODE"},
    {"FILE_RECORD_TITLE", "REGISTRA LE MISURE IN UN FILE", "RECORD THE MEASUREMENTS INTO A FILE"},
    {"FILE_RECORD_ACCEPT", "REGISTRA", "RECORD"},
    {"FILE_SAVE_TITLE", "SALVA I PARAMETRI IN UN FILE", "SAVE THE PARAMETERS TO A FILE"},
    {"FILE_SAVE_ACCEPT", "SALVA", "SAVE"},
    {"FILE_LOAD_TITLE", "CARICA I PARAMETRI DA UN FILE", "LOAD THE PARAMETERS FROM A FILE"},
    {"FILE_LOAD_ACCEPT", "CARICA", "LOAD"},
    {"FILE_PICTURE_TITLE", "SALVA L'IMMAGINE DEL GRAFICO", "SAVE THE PICTURE OF THE PLOT"},
    {"FILE_DATA_TITLE", "SALVA I DATI DEL GRAFICO", "SAVE THE DATA OF THE PLOT"},
    // The traffic monitor's texts, handed to the serial library.
    {"MONITOR_CLOSED_CAPTION", "MONITOR SERIALE", "SERIAL MONITOR"},
    {"MONITOR_CLOSED", "Monitor del traffico seriale chiuso.", "Serial traffic monitor closed."},
    {"MONITOR_NO_PORT", "nessuna porta", "no port"},
    {"MONITOR_RESET", "Azzera", "Reset"},
    {"MONITOR_PAUSE", "Pausa", "Pause"},
    {"MONITOR_RESUME", "Riprendi", "Resume"},
    {"MONITOR_NOT_OPEN", "Porta non aperta", "Port not open"},
    {"MONITOR_LOST", "Porta non aperta: il dispositivo non c'e' piu'",
     "Port not open: the device is gone"},
    {"MONITOR_BYTES_READ", "Byte letti", "Bytes read"},
    {"MONITOR_BYTES_WRITTEN", "Byte scritti", "Bytes written"},
    {"MONITOR_IN_QUEUE", "In coda rx", "In queue"},
    {"MONITOR_OUT_QUEUE", "In coda tx", "Out queue"},
    {"MONITOR_RX_OVERFLOWS", "Rx traboccati", "Rx overflows"},
    {"MONITOR_TX_FULL", "Tx pieno", "Tx full"},
    {"MONITOR_PARITY_ERRORS", "Errori di parita'", "Parity errors"},
    {"MONITOR_FRAMING_ERRORS", "Errori di trama", "Framing errors"},
    {"MONITOR_OVERRUN_ERRORS", "Errori di sovrascrittura", "Overrun errors"},
    {"MONITOR_BREAKS", "Interruzioni", "Breaks"},
    // Recordings that run for months and what publishing tells of the line.
    {"RECORD_BAD_DATE_FIELD", "CAMPO DELLA DATA NON AMMESSO NEL NOME (SOLO %Y %m %d %H)",
     "DATE FIELD NOT ALLOWED IN THE NAME (ONLY %Y %m %d %H)"},
    {"STALE_LIMIT_BAD", "LIMITE DI VALIDITA' DEI VALORI NON VALIDO (1000..600000 ms), VALE 2000",
     "STALENESS LIMIT NOT VALID (1000..600000 ms), 2000 IS USED"},
    {"MQTT_NO_RECENT_ANSWER", "NESSUNA RISPOSTA RECENTE DAL CONTROLLORE",
     "NO RECENT ANSWER FROM THE CONTROLLER"},
    {"MQTT_UNTRUSTED", "MQTT: CERTIFICATO DEL BROKER NON ATTENDIBILE",
     "MQTT: BROKER CERTIFICATE NOT TRUSTED"},
};

// Returns a reference to the one shared pointer, so useStringTable can assign it and text() can
// read it. The TAppStrings it points to is not owned here: whoever passes it must keep it alive
// until it is replaced or cleared.
TAppStrings*& table() {
    // The static starts as nullptr on first use, so text() works before any table has been set.
    static TAppStrings* strings = nullptr;
    return strings;
}

} // namespace

// Registers each row under its key, passing the Italian text once and the English text three
// times. TAppStrings decides which language each slot stands for.
void registerTexts(TAppStrings& strings) {
    // Walks the whole array, CAPTION_ and MONITOR_ rows included, so the table receives every key
    // that text() could otherwise fall back on.
    for (const KeyedText& t : Defaults)
        strings.registerDefault(t.key, t.italian, t.english, t.english, t.english);
}

// Installing a table also registers every default into it, so each key of Defaults is known to
// that table before text() first asks it. Passing nullptr makes text() fall back to the Italian
// column, and then nothing is registered.
void useStringTable(TAppStrings* strings) {
    // The pointer is set before registration, but registerTexts takes the table by reference and
    // does not read it through table().
    table() = strings;
    if (strings) registerTexts(*strings);
}

// Once a table is set, it alone answers, even for keys that Defaults lacks. Without a table, a
// linear scan returns the Italian text. A key found in neither comes back as "?" plus the key:
// text("NO_SUCH_KEY") gives "?NO_SUCH_KEY", so a missing entry shows up on screen instead of as
// blank text.
std::string text(std::string_view key) {
    // TAppStrings::lookup decides what an unknown key gives on this path; the "?" marker below
    // applies only when no table is set.
    if (table()) return table()->lookup(key);
    for (const KeyedText& t : Defaults)
        if (key == t.key) return t.italian;
    // Built as a new string because key is a string_view that need not be null-terminated.
    return "?" + std::string(key);
}

// Maps text as it is shown, in either language, back to the key of a CAPTION_ row. Rows under any
// other prefix are never returned, even when their text is the same: "CONTROLLORE" is also the
// Italian text of LOAD_CONTROLLER_VALUE, yet the result is CAPTION_CONTROLLER. Only Defaults is
// searched, not the registered table, so only the built-in texts are recognised. An empty string
// means that no caption matched.
std::string captionKeyOf(std::string_view shown) {
    constexpr std::string_view Prefix = "CAPTION_";
    // substr clamps at the end of the key, so a key shorter than the prefix would simply compare
    // unequal rather than throw.
    for (const KeyedText& t : Defaults)
        if (std::string_view(t.key).substr(0, Prefix.size()) == Prefix &&
            (shown == t.italian || shown == t.english))
            return t.key;
    // An empty shown text also ends here, since no CAPTION_ row has an empty text.
    return {};
}

// Builds "COM<port>: " followed by the text of the cause. With no table set, port 3 and Busy give
// "COM3: OCCUPATA, IN USO DA UN ALTRO PROGRAMMA". Failed has no key of its own and keeps the
// PORT_FAILED default.
std::string portCauseText(int port, PortCause cause, const std::string& group) {
    // This default is kept for Failed and for any cause value that the switch does not name.
    const char* key = "PORT_FAILED";
    switch (cause) {
    // None means there is nothing to report, so the result is empty rather than a "COMn:" line
    // with no cause; callers can test for empty.
    case PortCause::None: return {};
    case PortCause::NotPresent: key = "PORT_NOT_PRESENT"; break;
    case PortCause::Busy: key = "PORT_BUSY"; break;
    case PortCause::NoPermission: key = "PORT_NO_PERMISSION"; break;
    case PortCause::Lost: key = "PORT_LOST"; break;
    case PortCause::SettingsRefused: key = "PORT_SETTINGS_REFUSED"; break;
    case PortCause::Failed: break;
    case PortCause::NotSerialFile: key = "PORT_NOT_SERIAL_FILE"; break;
    case PortCause::NotSerialFolder: key = "PORT_NOT_SERIAL_FOLDER"; break;
    case PortCause::NotSerialDevice: key = "PORT_NOT_SERIAL_DEVICE"; break;
    case PortCause::NotSerialOther: key = "PORT_NOT_SERIAL_OTHER"; break;
    case PortCause::GatewayRefused: key = "PORT_GW_REFUSED"; break;
    case PortCause::GatewayUnreachable: key = "PORT_GW_UNREACHABLE"; break;
    case PortCause::GatewayTimedOut: key = "PORT_GW_TIMED_OUT"; break;
    case PortCause::GatewayNameNotFound: key = "PORT_GW_NAME_NOT_FOUND"; break;
    case PortCause::GatewayLost: key = "PORT_GW_LOST"; break;
    case PortCause::SettingsUnconfirmed: key = "PORT_GW_UNCONFIRMED"; break;
    }
    // The text comes through text() rather than straight from Defaults, so the line follows the
    // registered table's language when one is set.
    std::string line = "COM" + std::to_string(port) + ": " + text(key);
    // The group is appended only for NoPermission and for the causes that isGatewayCause accepts,
    // and only when it is non-empty. For NoPermission it completes PORT_NO_PERMISSION, whose text
    // ends by asking for the group the user must belong to.
    if ((cause == PortCause::NoPermission || isGatewayCause(cause)) && !group.empty())
        line += " " + group;
    // The group is set off by a single space, and no punctuation is added after it.
    return line;
}

} // namespace kvr::app
