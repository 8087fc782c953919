/*
 * Turns samples into MQTT topics and payloads, and keeps the last message of each topic until it
 * is sent. The topic functions clean names and prefixes into topic levels, and the payload
 * functions format values, JSON strings and local times. The Outbox holds one Value per series,
 * matched to the sample's values by index, and remembers each series' last payload and when it was
 * put. Waiting messages sit in a map keyed by topic, and a list keeps the order in which the
 * topics were first added.
 */
#include "kvr/app/publish/messages.h"

#include "kvr/app/core/csvrow.h"
#include "kvr/app/encoding.h"

#include <algorithm>
#include <cstdio>
#include <ctime>

namespace kvr::app {

namespace {

// Only spaces are trimmed. An empty or all-space text gives an empty result. For example, "  ab "
// has first 2 and last 3, which gives substr(2, 2) = "ab".
std::string trimmed(std::string_view text) {
    const auto first = text.find_first_not_of(' ');
    if (first == std::string_view::npos) return {};
    return std::string(text.substr(first, text.find_last_not_of(' ') - first + 1));
}

} // namespace

std::string topicLevel(std::string_view latin1Name) {
    std::string level;
    for (const char c : trimmed(latin1Name)) {
        const auto u = static_cast<unsigned char>(c);
        // Checks are done on Latin-1 bytes before the conversion, so C1 controls (0x80-0x9F) and
        // the no-break space 0xA0 each become a single '_'.
        const bool reserved = c == '+' || c == '#' || c == '/' || c == ' ' || u < 0x20 ||
                              u == 0x7F || (u >= 0x80 && u < 0xA0) || u == 0xA0;
        level += reserved ? '_' : c;
    }
    return level.empty() ? "_" : utf8FromLatin1(level);
}

// The `<=` lets the level after the last slash be read, and std::min turns npos into the end. For
// "/a//b/" the levels found are "a" and "b", and the result is "a/b".
std::string topicPrefix(std::string_view prefix) {
    std::string clean;
    std::size_t from = 0;
    while (from <= prefix.size()) {
        const std::size_t slash = std::min(prefix.find('/', from), prefix.size());
        if (slash > from) {
            if (!clean.empty()) clean += '/';
            clean += prefix.substr(from, slash - from);
        }
        from = slash + 1;
    }
    return clean;
}

std::string baseTopic(std::string_view prefix, int com, int address) {
    std::string base = topicPrefix(prefix);
    if (!base.empty()) base += '/';
    // An empty prefix gives "COMn/ADDRESS" without a leading slash.
    return base + "COM" + std::to_string(com) + "/" + std::to_string(address);
}

std::string statusTopic(std::string_view base) {
    return std::string(base) + "/status";
}

std::string valuePayload(const std::optional<double>& value, int decimals) {
    return value ? csvValue(*value, decimals) : std::string();
}

std::string jsonString(std::string_view utf8) {
    std::string out = "\"";
    for (const char c : utf8) {
        const auto u = static_cast<unsigned char>(c);
        if (c == '"' || c == '\\') {
            out += '\\';
            out += c;
        } else if (u < 0x20) {
            char escape[8];
            std::snprintf(escape, sizeof escape, "\\u%04x", u);
            out += escape;
        } else {
            out += c;
        }
    }
    return out + '"';
}

std::string isoTime(std::int64_t time) {
    const auto t = static_cast<std::time_t>(time);
    std::tm local{};
    ::localtime_r(&t, &local);
    char text[40];
    std::strftime(text, sizeof text, "%Y-%m-%dT%H:%M:%S%z", &local);
    std::string out(text);
    // +0100 -> +01:00
    if (out.size() >= 5) out.insert(out.size() - 2, ":");
    return out;
}

std::string sampleDocument(const Sample& sample, const std::vector<SeriesInfo>& series,
                           const LineState& line) {
    std::string doc = "{\"time\":" + jsonString(isoTime(sample.time)) +
                      ",\"line\":" + jsonString(line.up ? "up" : "down");
    if (!line.up && !line.cause.empty())
        doc += ",\"cause\":" + jsonString(utf8FromLatin1(line.cause));
    doc += ",\"values\":{";
    for (std::size_t i = 0; i < series.size(); ++i) {
        const SeriesInfo& s = series[i];
        const std::string value =
            valuePayload(i < sample.values.size() ? sample.values[i] : std::nullopt, s.decimals);
        if (i != 0) doc += ',';
        doc += jsonString(utf8FromLatin1(trimmed(s.name))) +
               ":{\"value\":" + (value.empty() ? "null" : value) +
               ",\"units\":" + jsonString(utf8FromLatin1(trimmed(s.units))) + "}";
    }
    return doc + "}}";
}

Outbox::Outbox(std::string base, std::vector<SeriesInfo> series)
    : base_(std::move(base)), series_(std::move(series)) {
    for (const SeriesInfo& s : series_)
        values_.push_back({base_ + "/" + topicLevel(s.name), {}, 0, false});
}

void Outbox::put(MqttMessage message) {
    // Putting a topic that is already waiting replaces its message but keeps its place in order_.
    auto [at, added] = waiting_.insert_or_assign(message.topic, message);
    if (added) order_.push_back(at->first);
}

void Outbox::sample(const Sample& sample, const LineState& line, std::int64_t now) {
    for (std::size_t i = 0; i < values_.size(); ++i) {
        Value& v = values_[i];
        std::string payload = valuePayload(
            i < sample.values.size() ? sample.values[i] : std::nullopt, series_[i].decimals);
        // The value is skipped only if it is known, unchanged and recent. For example, a value put
        // at 100 and unchanged is skipped at 159 and put again at 160.
        if (v.known && payload == v.payload && now - v.putAt < RepeatSeconds) continue;
        v.payload = std::move(payload);
        v.putAt = now;
        v.known = true;
        put({v.topic, v.payload, 0, true});
    }
    // The document is not retained and is put for every sample.
    put({base_, sampleDocument(sample, series_, line), 0, false});
}

void Outbox::putAllValues() {
    // Values that no sample has set yet are left out.
    for (const Value& v : values_)
        if (v.known) put({v.topic, v.payload, 0, true});
}

std::vector<MqttMessage> Outbox::take() {
    std::vector<MqttMessage> out;
    out.reserve(order_.size());
    for (const std::string& topic : order_)
        out.push_back(std::move(waiting_.at(topic)));
    waiting_.clear();
    order_.clear();
    return out;
}

} // namespace kvr::app
