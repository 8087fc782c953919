// Feeds arbitrary bytes to every reader of the program's own files: the
// field splitting, the string table, the configuration, the setup file, the
// UI definition, the parameter file, the initialisation file and the number
// normalisation.
#include "kvr/app/appstrings.h"
#include "kvr/app/conffile.h"
#include "kvr/app/fields.h"
#include "kvr/app/numbers.h"
#include "kvr/app/setupfile.h"
#include "kvr/app/sinks.h"
#include "kvr/app/uifile.h"
#include "kvr/app/valuetables.h"
#include "kvr/inifile.h"

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <sys/stat.h>
#include <unistd.h>

using namespace kvr;
using namespace kvr::app;

namespace {

struct Quiet final : MessageSink, LogSink {
    void show(const std::string&, const std::string&, bool) override {}
    void line(const std::string&) override {}
};

// A program directory of its own for the files that have to exist on disk.
const std::string& programDir() {
    static const std::string dir = [] {
        char pattern[] = "/tmp/kvrfuzz.XXXXXX";
        return std::string(::mkdtemp(pattern)) + "/";
    }();
    return dir;
}

void check(bool condition) {
    if (!condition) __builtin_trap();
}

void stringTable(std::string_view bytes) {
    TAppStrings strings("/nonexistent/", "appstr.cfg");
    strings.loadText(bytes);
    for (const _StringItem& item : strings.items()) {
        check(strings.lookup(item.key).size() <= bytes.size());
        check(strings.registrationLine(item).size() >= item.key.size() + 17);
    }
    TConfFile conf(strings, "/nonexistent/", "conf.cfg");
    conf.loadText(bytes);
}

void definitionAndParameters(std::string_view bytes) {
    Quiet quiet;
    TUIFile ui("/nonexistent/", "DATA", quiet, quiet);
    ui.loadText(bytes);
    ui.logRows();
    for (const TUIWinDefRow& row : ui.rows())
        check(row.name.size() <= 20 && row.units.size() <= 11 && row.decimals <= 9);
    ui.loadParametersText(bytes);
    for (const TUISavResRow& row : ui.savResRows())
        check(row.value.size() <= 7);
    ValueTables tables;
    ui.applyParameters(tables);
    ui.logParameters();
}

void profile(std::string_view bytes) {
    std::string written = profileWrite(bytes, "SERPORT", "Com", "7");
    check(profileRead(written, "serport", "COM") == "7");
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
    for (int decimals = 0; decimals <= 9; ++decimals) {
        rawValueOf(bytes, decimals);
        check(!normaliseNumber(bytes, decimals).empty());
    }
}

} // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    ::mkdir((programDir() + "IN").c_str(), 0755);
    std::atexit([] { std::filesystem::remove_all(programDir()); });
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    std::string_view bytes(reinterpret_cast<const char*>(data), size);
    splitFields(bytes);
    stringTable(bytes);
    definitionAndParameters(bytes);
    profile(bytes);
    numbers(bytes);
    return 0;
}
