// Feeds arbitrary bytes to every reader of the program's own files: the
// field splitting, the string table, the configuration, the setup file, the
// UI definition, the parameter file (matching, value checks), the
// initialisation file, the number rules and the character set conversions.
#include "kvr/app/appstrings.h"
#include "kvr/app/conffile.h"
#include "kvr/app/encoding.h"
#include "kvr/app/fields.h"
#include "kvr/app/numbers.h"
#include "kvr/app/setupfile.h"
#include "kvr/app/sinks.h"
#include "kvr/app/uifile.h"
#include "kvr/app/valuetables.h"
#include "kvr/inifile.h"

#include <clocale>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <sys/stat.h>
#include <unistd.h>

using namespace kvr;
using namespace kvr::app;

namespace {

// Discards every message and log line; one object serves as both sinks, so the readers can report
// problems without any output during fuzzing.
struct Quiet final : MessageSink, LogSink {
    void show(const std::string&, const std::string&, bool) override {}
    void line(const std::string&) override {}
};

// A program directory of its own for the files that have to exist on disk.
const std::string& programDir() {
    // The lambda runs once per process, so every input reuses the one folder made by mkdtemp; the
    // trailing slash lets callers append "DATA/UI.csv" or "IN/..." directly.
    static const std::string dir = [] {
        char pattern[] = "/tmp/kvrfuzz.XXXXXX";
        return std::string(::mkdtemp(pattern)) + "/";
    }();
    return dir;
}

// Traps rather than asserting, so a broken property counts as a crash for the fuzzer in every
// build.
void check(bool condition) {
    if (!condition) __builtin_trap();
}

void stringTable(std::string_view bytes) {
    TAppStrings strings("/nonexistent/", "appstr.cfg");
    strings.loadText(bytes);
    for (const _StringItem& item : strings.items()) {
        // Every string comes from the input bytes, so the check requires that no lookup is longer
        // than the input.
        check(strings.lookup(item.key).size() <= bytes.size());
        // The check requires each registration line to hold at least the key plus 17 more
        // characters.
        check(strings.registrationLine(item).size() >= item.key.size() + 17);
    }
    // The configuration reader is given the string table just loaded from the same bytes.
    TConfFile conf(strings, "/nonexistent/", "conf.cfg");
    conf.loadText(bytes);
}

void definitionAndParameters(std::string_view bytes) {
    Quiet quiet;
    TUIFile ui("/nonexistent/", "DATA", quiet, quiet);
    ui.loadText(bytes);
    ui.logRows();
    // Every definition row must keep to the bounds a name of at most 20, units of at most 11 and
    // at most 9 decimals.
    for (const TUIWinDefRow& row : ui.rows())
        check(row.name.size() <= 20 && row.units.size() <= 11 && row.decimals <= 9);
    ui.loadParametersText(bytes);
    for (const TUISavResRow& row : ui.savResRows())
        check(row.value.size() <= bytes.size() && row.value.find('\n') == std::string::npos);
    // The whole file is checked first: a file with any bad line stores nothing.
    ValueTables tables;
    // The default call checks without force: the problem count equals unknown lines plus refused
    // values, a refusal happens exactly when there is a problem, and a refusal stores nothing.
    const TApplyResult checked = ui.applyParameters(tables);
    check(checked.problems.size() ==
          static_cast<std::size_t>(checked.unknownLines + checked.refusedValues));
    check(checked.refused == !checked.problems.empty());
    check(!checked.refused || checked.stored.empty());
    for (const TLineProblem& problem : checked.problems)
        check(problem.line >= 1 && !problemText(problem).empty());
    // With true the call is never refused and reports the same problems; what it stores plus what
    // it reports fits in the saved rows, and each stored index names a definition row.
    const TApplyResult applied = ui.applyParameters(tables, true);
    check(!applied.refused && applied.problems.size() == checked.problems.size());
    check(applied.stored.size() + applied.problems.size() <= ui.savResRows().size());
    for (std::size_t index : applied.stored)
        check(index < ui.rows().size());
    ui.logParameters();
}

// The same bytes as files on disk, through the readers that decode UTF-8.
void filesOnDisk(std::string_view bytes) {
    // The folder DATA exists from LLVMFuzzerInitialize; if fopen fails, the file keeps the
    // previous input's bytes.
    const std::string path = programDir() + "DATA/UI.csv";
    if (FILE* f = std::fopen(path.c_str(), "wb")) {
        std::fwrite(bytes.data(), 1, bytes.size(), f);
        std::fclose(f);
    }
    Quiet quiet;
    TUIFile ui(programDir(), "DATA", quiet, quiet);
    ui.setFileName("UI.csv");
    // Both loads must report success whatever the bytes hold.
    check(ui.load());
    ui.setPathInDataFolder("UI.csv");
    check(ui.loadParameters());
    ValueTables tables;
    ui.applyParameters(tables);
}

void encodings(std::string_view bytes) {
    // The decoded text may not grow, and the lines reported as unmapped must come in strictly
    // rising order.
    const Latin1Text decoded = latin1Text(bytes);
    check(decoded.text.size() <= bytes.size());
    for (std::size_t i = 1; i < decoded.unmappedLines.size(); ++i)
        check(decoded.unmappedLines[i - 1] < decoded.unmappedLines[i]);
    terminalText(bytes);
}

void profile(std::string_view bytes) {
    // The key is written in one case and read back in another, so the check requires section and
    // key lookup to ignore case, whatever the surrounding bytes.
    std::string written = profileWrite(bytes, "SERPORT", "Com", "7");
    check(profileRead(written, "serport", "COM") == "7");
    // The same bytes become the setup file, which TSetupFile reads from the program folder.
    std::string path = programDir() + "IN/KVR630UI.ini";
    if (FILE* f = std::fopen(path.c_str(), "wb")) {
        std::fwrite(bytes.data(), 1, bytes.size(), f);
        std::fclose(f);
    }
    Quiet quiet;
    TAppStrings strings("/nonexistent/", "appstr.cfg");
    TSetupFile setup(strings, quiet, programDir(), "IN/KVR630UI.ini");
    setup.read();
}

void numbers(std::string_view bytes) {
    // Decimals 0 to 9 match the bound the definition rows keep.
    for (int decimals = 0; decimals <= 9; ++decimals) {
        rawValueOf(bytes, decimals);
        check(!normaliseNumber(bytes, decimals).empty());
        const CheckedValue checked = checkedRawValue(bytes, decimals);
        // When the checked reader accepts a value, its raw number must equal what rawValueOf gives
        // for the same text.
        check(checked.fault != ValueFault::None || checked.raw == rawValueOf(bytes, decimals));
        // A value taken comes back as itself through the text a file holds.
        if (checked.fault == ValueFault::None) {
            // Formatting an accepted raw value and reading it back must give the same raw value
            // with no fault.
            const CheckedValue back = checkedRawValue(scaledText(checked.raw, decimals), decimals);
            check(back.fault == ValueFault::None && back.raw == checked.raw);
        }
    }
}

} // namespace

// Runs once before any input: makes the two folders the disk readers use, sets a UTF-8 character
// type for the decoding readers, and removes the folder at exit.
extern "C" int LLVMFuzzerInitialize(int*, char***) {
    ::mkdir((programDir() + "IN").c_str(), 0755);
    ::mkdir((programDir() + "DATA").c_str(), 0755);
    std::setlocale(LC_CTYPE, "C.UTF-8");
    std::atexit([] { std::filesystem::remove_all(programDir()); });
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    // The in-memory readers run before the ones that go through files on disk, all on the same
    // bytes.
    std::string_view bytes(reinterpret_cast<const char*>(data), size);
    splitFields(bytes);
    stringTable(bytes);
    definitionAndParameters(bytes);
    profile(bytes);
    numbers(bytes);
    filesOnDisk(bytes);
    encodings(bytes);
    return 0;
}
