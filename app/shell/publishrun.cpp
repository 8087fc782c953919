#include "kvr/app/shell/publishrun.h"

#include "jotbox.h"
#include "kvr/app/core/panelcore.h"
#include "kvr/app/core/trendsampler.h"
#include "kvr/app/shell/program.h"
#include "kvr/app/texts.h"
#include "kvr/textfile.h"

#include <unistd.h>

namespace kvr::app {

namespace {

PublisherTexts publisherTexts() {
    return {text("MQTT_CONNECTED"), text("MQTT_DOWN"), text("MQTT_REFUSED"),
            text("MQTT_NOT_SET_UP")};
}

// The timing thread's view of the line: the exchange's getters for any thread.
LineState lineState(TExchange& exchange) {
    if (exchange.valuesCurrent()) return {true, {}};
    return {false, exchange.lineStatus().Usable ? "NO ANSWER" : "PORT NOT USABLE"};
}

std::string machineName() {
    char name[256] = {};
    if (::gethostname(name, sizeof name - 1) != 0) return "host";
    return name;
}

// Relative to the program directory.
std::string programPath(const ProgramObjects& p, const std::string& path) {
    return path.empty() || path.front() == '/' ? path : joinPath(p.ProgramDir, {path});
}

} // namespace

PublishRun::PublishRun(ProgramObjects& program, TPanelCore& core, std::ostream* progress)
    : program_(program), publisher_(publisherTexts(), progress) {
    core.setSampleListener([this, &exchange = core.exchange()](const Sample& sample) {
        publisher_.offer(sample, lineState(exchange));
    });
}

PublishRun::~PublishRun() {
    publisher_.stop();
}

MqttSettings PublishRun::startSettings() const {
    MqttSettings settings = program_.SetupFile ? program_.SetupFile->mqtt : MqttSettings{};
    const _CmdLineData& cmd = CmdLineData();
    if (cmd.Publish) applyPublishTarget(cmd.PublishTarget, settings);
    return settings;
}

void PublishRun::refuse(const std::string& reason) {
    problem_ = text("MQTT_OFF") + ": " + reason;
    _JOTBOXSendString(("MQTT OFF: " + reason).c_str());
    program_.Messages->show("ATTENZIONE", problem_, false);
}

bool PublishRun::apply(const MqttSettings& settings) {
    publisher_.stop();
    settings_ = settings;
    problem_.clear();
    if (!settings.enabled) return false;
    if (const std::string key = checkMqttSettings(settings); !key.empty()) {
        refuse(text(key));
        return false;
    }
    const TSPort& port = program_.SetupFile->serial;
    const int address = program_.SetupFile->netAddress;
    PublisherConfig config;
    config.host = settings.host;
    config.port = settings.effectivePort();
    config.clientId = !settings.clientId.empty()
                          ? settings.clientId
                          : "kvr630-" + machineName() + "-COM" + std::to_string(port.com) + "-" +
                                std::to_string(address);
    config.user = settings.user;
    if (!settings.passwordFile.empty()) {
        const std::string path = programPath(program_, settings.passwordFile);
        std::string key, reason;
        if (!readPasswordFile(path, config.password, key, reason)) {
            refuse(text(key) + ": " + path + (reason.empty() ? "" : " (" + reason + ")"));
            return false;
        }
    }
    config.caFile = programPath(program_, settings.caFile);
    config.base = baseTopic(settings.prefix, port.com, address);
    config.series =
        program_.UIFile ? measurementSeries(program_.UIFile->rows()) : std::vector<SeriesInfo>{};
    _JOTBOXSendString(("MQTT START " + config.host + ":" + std::to_string(config.port) +
                       (config.caFile.empty() ? "" : " TLS") + " TOPICS " + config.base)
                          .c_str());
    publisher_.configure(std::move(config));
    return true;
}

std::string PublishRun::statusText() const {
    return problem_.empty() ? publisher_.statusText() : problem_;
}

} // namespace kvr::app
