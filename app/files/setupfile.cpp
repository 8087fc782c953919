/*
 * Reads the serial port, the network address, the window geometry and the MQTT settings from the
 * setup file, and writes them back with save. Each bad serial value is shown to the operator as
 * fatal and sets the terminate request, but reading goes on, so all bad values get reported.
 * TSPort::create registers the port texts before it reports.
 */
#include "kvr/app/setupfile.h"

#include "kvr/app/appstrings.h"
#include "kvr/app/fields.h"
#include "kvr/app/sinks.h"
#include "kvr/textfile.h"

#include <optional>

namespace kvr::app {

namespace {

constexpr const char* ParityLetters[] = {"N", "O", "E", "M", "S"};
// A WINTOP of 99, which is also the text used when the key is missing, leaves the window geometry
// at its defaults.
constexpr std::int32_t GeometryDefaultsTop = 99;
// A PAddr above this becomes 1; a missing key reads as "999" and so also gives 1.
constexpr std::int32_t HighestAddress = 207;

void registerPortTexts(TAppStrings& strings) {
    strings.registerDefault("PORT_BAD_NUM_PORTA", "NUMERO DI PORTA NON CORRETTO", "BAD PORT NUMBER",
                            "BAD PORT NUMBER", "BAD PORT NUMBER");
    strings.registerDefault("PORT_BAD_BAUD_RATE", "BAUD RATE NON CORRETTO", "BAD BAUD RATE",
                            "BAD BAUD RATE", "BAD BAUD RATE");
    strings.registerDefault("PORT_BAD_PARITY", "PARITY NON CORRETTA ", "BAD PARITY", "BAD PARITY",
                            "BAD PARITY");
    strings.registerDefault("PORT_BAD_BYTE_SIZE", "BYTE SIZE NON CORRETTO ", "BAD BYTE SIZE",
                            "BAD BYTE SIZE", "BAD BYTE SIZE");
    strings.registerDefault("PORT_BAD_STOP_BITS", "STOP BITS NON CORRETTO ", "BAD STOP BITS",
                            "BAD STOP BITS", "BAD STOP BITS");
}

// Keeps the low 8 bits: "300" gives 44.
std::uint8_t low8(std::string_view text, std::int32_t fallback = 0) {
    return static_cast<std::uint8_t>(integerOr(text, fallback));
}

std::optional<std::uint8_t> parityCode(std::string_view letter) {
    for (std::uint8_t code = 0; code < 5; ++code)
        if (letter == ParityLetters[code]) return code;
    return std::nullopt;
}

std::string parityLetter(std::uint8_t code) {
    return code < 5 ? ParityLetters[code] : "";
}

std::string stopBitsText(std::uint8_t code) {
    return code == OneStopBit ? "1" : code == TwoStopBits ? "2" : "";
}

} // namespace

TSPort TSPort::create(TAppStrings& strings, const SPortTexts& texts,
                      const std::function<void(const char*, const std::string&)>& report) {
    registerPortTexts(strings);
    TSPort p;
    p.port = low8(texts.port, 99);
    p.com = low8(texts.com);
    // COM must be 1 to 8. A missing key reads as "99" and is reported.
    if (p.com == 0 || p.com > 8) report("PORT_BAD_NUM_PORTA", texts.com);
    p.baudRate = static_cast<std::uint16_t>(integerOr(texts.baudRate, 0));
    if (p.baudRate == 0) report("PORT_BAD_BAUD_RATE", texts.baudRate);
    // An unknown letter stores ParityNone and is also reported. Letters are matched in exact case.
    p.parity = parityCode(texts.parity).value_or(ParityNone);
    if (!parityCode(texts.parity)) report("PORT_BAD_PARITY", texts.parity);
    p.byteSize = low8(texts.byteSize);
    if (p.byteSize == 0) report("PORT_BAD_BYTE_SIZE", texts.byteSize);
    std::uint8_t stop = low8(texts.stopBits);
    // Any value but 2 is stored as one stop bit; only 1 and 2 pass without a report.
    p.stopBits = stop == 2 ? TwoStopBits : OneStopBit;
    if (stop != 1 && stop != 2) report("PORT_BAD_STOP_BITS", texts.stopBits);
    return p;
}

TSetupFile::TSetupFile(TAppStrings& strings, MessageSink& messages, std::string_view programDir,
                       std::string_view fileName)
    : strings_(strings), messages_(messages), ini_(joinPath(programDir, {fileName})) {}

std::string TSetupFile::value(std::string_view section, std::string_view key,
                              std::string_view fallback) const {
    return ini_.readString(section, key, fallback);
}

bool TSetupFile::read() {
    std::string problem;
    // A missing file is shown as fatal, yet read still goes on and returns true.
    if (!readProgramFile(filePath(), "FILE NOT EXISTS: ", problem)) {
        errorText_ = problem;
        messages_.show(strings_.lookup("SERPORT_FATAL_ERROR"), problem, true);
    }
    SPortTexts texts{value("SERPORT", "Port", "99"),     value("SERPORT", "Com", "99"),
                     value("SERPORT", "BaudRate", "99"), value("SERPORT", "Parity", "99"),
                     value("SERPORT", "ByteSize", "99"), value("SERPORT", "StopBits", "99")};
    serial = TSPort::create(
        strings_, texts, [this](const char* key, const std::string& text) { report(key, text); });
    std::int32_t address = integerOr(value("SERPORT", "PAddr", "999"), 999);
    netAddress = static_cast<std::uint8_t>(address > HighestAddress ? 1 : address);
    readGeometry();
    mqtt = readMqttSettings(ini_);
    return true;
}

void TSetupFile::readGeometry() {
    std::int32_t top = integerOr(value("UI", "WINTOP", "99"), GeometryDefaultsTop);
    window = WindowGeometry{};
    if (top == GeometryDefaultsTop) return;
    window.top = top;
    window.left = integerOr(value("UI", "WINLEFT", "0"), 0);
    window.width = integerOr(value("UI", "WINWIDTH", "0"), 0);
    window.height = integerOr(value("UI", "WINHEIGHT", "0"), 0);
    window.state = integerOr(value("UI", "WINSTATUS", "0"), 0);
}

void TSetupFile::report(const char* key, const std::string& text) {
    messages_.show(strings_.lookup("SERPORT_FATAL_ERROR"),
                   formatText("%s %s !", strings_.lookup(key).c_str(), text.c_str()), true);
    // Every call sets the request and runs the terminate callback if one is set, so several bad
    // values call it several times.
    terminateRequested_ = true;
    if (terminate_) terminate_();
}

bool TSetupFile::save() {
    // Values are written back in the form read expects. A parity or stop-bits code with no text
    // writes an empty value, which the next read reports.
    const std::pair<const char*, std::string> serport[] = {
        {"Parity", parityLetter(serial.parity)},
        {"StopBits", stopBitsText(serial.stopBits)},
        {"Port", std::to_string(serial.port)},
        {"Com", std::to_string(serial.com)},
        {"BaudRate", std::to_string(serial.baudRate)},
        {"ByteSize", std::to_string(serial.byteSize)},
        {"PAddr", std::to_string(netAddress)}};
    const std::pair<const char*, std::int32_t> ui[] = {{"WINTOP", window.top},
                                                       {"WINLEFT", window.left},
                                                       {"WINWIDTH", window.width},
                                                       {"WINHEIGHT", window.height},
                                                       {"WINSTATUS", window.state}};
    bool ok = true;
    for (const auto& [key, value] : serport)
        ok = ini_.writeString("SERPORT", key, value) && ok;
    for (const auto& [key, value] : ui)
        ok = ini_.writeString("UI", key, std::to_string(value)) && ok;
    return ok;
}

} // namespace kvr::app
