#pragma once

// The setup file "IN/KVR630UI.ini": the serial settings and the controller's
// network address (section "SERPORT") and the main window's geometry (section
// "UI"). Read once at start-up; written back by the port setup dialog and when
// the main menu closes. Invalid serial settings are reported, one box each,
// under the caption of "SERPORT_FATAL_ERROR", and each report asks the
// application to terminate.
//
// Threads: main thread only.

#include "kvr/app/mqttsettings.h"
#include "kvr/inifile.h"

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>

namespace kvr::app {

class TAppStrings;
class MessageSink;

inline constexpr const char* SetupFileName = "IN/KVR630UI.ini";

// Parity codes and stop-bits codes as the serial line library takes them.
inline constexpr std::uint8_t ParityNone = 0, ParityOdd = 1, ParityEven = 2, ParityMark = 3,
                              ParitySpace = 4;
inline constexpr std::uint8_t OneStopBit = 0, TwoStopBits = 2;

// The six texts of the serial settings as read from the file.
struct SPortTexts {
    std::string port, com, baudRate, parity, byteSize, stopBits;
};

// The serial settings, validated.
struct TSPort {
    std::uint8_t port = 0;
    std::uint8_t com = 0;
    std::uint16_t baudRate = 0;
    std::uint8_t parity = 0;
    std::uint8_t byteSize = 0;
    std::uint8_t stopBits = 0;
    std::uint8_t reserved[2] = {0, 0};

    bool operator==(const TSPort&) const = default;

    // Registers the five "PORT_BAD_..." defaults, then converts and checks each
    // text in order; report(key, text) is called for every invalid value. A
    // bad parity or stop-bits value leaves code 0 (none, one stop bit). Text
    // that is not an integer reads as 0 ("Port" as 99, as if it were missing).
    static TSPort
    create(TAppStrings& strings, const SPortTexts& texts,
           const std::function<void(const char* key, const std::string& text)>& report);
};

struct WindowGeometry {
    std::int32_t top = 0;
    std::int32_t left = 0;
    std::int32_t width = 640;
    std::int32_t height = 480;
    std::int32_t state = 0; // 0 normal, 1 minimised, 2 maximised

    bool operator==(const WindowGeometry&) const = default;
};

class TSetupFile {
  public:
    TSetupFile(TAppStrings& strings, MessageSink& messages, std::string_view programDir,
               std::string_view fileName);

    // Called after each report of an invalid serial setting (once per box).
    void onTerminate(std::function<void()> handler) { terminate_ = std::move(handler); }

    // Reads every key and validates the serial settings. Always succeeds. A
    // file that cannot be read is named in a box of its own first (the
    // error text says why); the serial settings then report their defaults.
    bool read();
    // Writes the twelve keys, one at a time, in their fixed order. False when a
    // write failed (the later keys are still tried).
    bool save();
    // Writes the section "MQTT" alone (the publishing dialog). False when a
    // write failed.
    bool saveMqtt() { return saveMqttSettings(ini_, mqtt); }

    bool terminateRequested() const { return terminateRequested_; }
    const std::string& errorText() const { return errorText_; }
    const std::string& filePath() const { return ini_.path(); }

    // Direct access for the main menu and the port setup dialog.
    TSPort serial;
    std::uint8_t netAddress = 0;
    WindowGeometry window;
    // Section "MQTT"; read with the rest, written by saveMqtt() only.
    MqttSettings mqtt;

  private:
    std::string value(std::string_view section, std::string_view key,
                      std::string_view fallback) const;
    void report(const char* key, const std::string& text);
    void readGeometry();

    TAppStrings& strings_;
    MessageSink& messages_;
    IniFile ini_;
    std::function<void()> terminate_;
    bool terminateRequested_ = false;
    std::string errorText_;
};

} // namespace kvr::app
