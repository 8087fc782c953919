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
            text("MQTT_NOT_SET_UP"), text("MQTT_UNTRUSTED")};
}

// What the last request that failed ended with, as the status line told it.
std::string lastFailure(const TExchange& exchange) {
    const std::vector<RecentEvent> events = exchange.events().list();
    for (auto e = events.rbegin(); e != events.rend(); ++e)
        if (e->severity == Severity::Error) return e->text;
    return {};
}

// The line as the sample found it: up when it was taken while the values
// were confirmed; otherwise down with its cause: the port's (a device gone,
// the gateway's refusal), the controller silent beyond the staleness limit
// while its tries still run, or what the last request ended with.
LineState lineState(const Sample& sample, TExchange& exchange) {
    if (sample.current) return {true, {}};
    if (std::string down = exchange.lineDownText(); !down.empty()) return {false, std::move(down)};
    std::string failure = exchange.valuesCurrent() ? std::string() : lastFailure(exchange);
    return {false, failure.empty() ? text("MQTT_NO_RECENT_ANSWER") : std::move(failure)};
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
    // Before the line's first result nothing is published of it: neither
    // a line that is "down" nor empty values, only "online".
    core.setSampleListener([this, &exchange = core.exchange()](const Sample& sample) {
        if (!lineResult_ && !sample.current && lastFailure(exchange).empty()) return;
        lineResult_ = true;
        publisher_.offer(sample, lineState(sample, exchange));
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
