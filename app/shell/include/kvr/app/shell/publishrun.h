#pragma once

// Publishing the measurements in the program: the section "MQTT" of the setup
// file with /M over it, the password file read at each start of publishing,
// the publisher fed by the panel core's samples, and what the operator is
// told when it cannot start (a box with a display, standard error without).
// Nothing received from the broker reaches the controller: the client
// subscribes to nothing.
//
// Threads: made, applied and stopped on the GUI thread; the samples come on
// the timing thread straight to the publisher.

#include "kvr/app/mqttsettings.h"
#include "kvr/app/publish/publisher.h"

#include <memory>
#include <ostream>
#include <string>

namespace kvr::app {

struct ProgramObjects;
class TPanelCore;

class PublishRun {
  public:
    // Hooks the publisher to the core's samples: before core.attach().
    PublishRun(ProgramObjects& program, TPanelCore& core, std::ostream* progress);
    ~PublishRun();

    // The settings at start: the setup file's, with /M over them.
    MqttSettings startSettings() const;
    // Starts publishing anew with the settings (or ends it when they are
    // off). A setting that cannot be used or a password file that may not be
    // used is told, and publishing stays off; false then.
    bool apply(const MqttSettings& settings);
    // Publishes "offline" and disconnects: before the line closes.
    void stop() { publisher_.stop(); }

    const MqttSettings& settings() const { return settings_; }
    // While the broker cannot be reached or publishing could not start, the
    // operator's text of it; empty otherwise.
    std::string statusText() const;
    TPublisher& publisher() { return publisher_; }

  private:
    void refuse(const std::string& text);

    ProgramObjects& program_;
    TPublisher publisher_;
    MqttSettings settings_;
    std::string problem_;
    bool lineResult_ = false; // timing thread
};

} // namespace kvr::app
