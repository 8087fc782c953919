// The topics, payloads and document of the published measurements, and the
// outbox that keeps the last message of each topic; the pause between tries.

#include "kvr/app/publish/messages.h"
#include "kvr/app/publish/publisher.h"

#include <cstdlib>
#include <gtest/gtest.h>

using namespace kvr::app;

namespace {

// The first name has blanks around it and its units are a single non-ASCII byte; Count has empty
// units. The tests check how names are trimmed and text is turned into UTF-8 in topics and
// documents.
const std::vector<SeriesInfo> Series = {
    {"  T room  ",
     "\xB0"
     "C",
     'A', 1, 1},
    {"Pressure", "bar", 'A', 2, 2},
    {"Count", "", 'I', 3, 0},
};

// Builds a sample from its time and one optional value per series.
Sample sample(std::int64_t time, std::vector<std::optional<double>> values) {
    return {time, std::move(values)};
}

// Fixed local time, so that the document's time is the same everywhere.
class InUtc : public ::testing::Test {
  protected:
    void SetUp() override {
        ::setenv("TZ", "UTC", 1);
        ::tzset();
    }
};

} // namespace

// '+', '#', '/' and blanks each become '_', blanks at either end are trimmed, and an empty or
// all-blank name becomes a single '_' so that the topic keeps a level.
TEST(TopicLevel, ReplacesWhatMqttReservesAndBlanks) {
    const struct {
        const char* name;
        const char* level;
    } cases[] = {
        {"T1", "T1"},
        {"T room", "T_room"},
        {"  padded  ", "padded"},
        {"a+b#c/d", "a_b_c_d"},
        {"tab\there", "tab_here"},
        {"\xB0"
         "C",
         "\xC2\xB0"
         "C"}, // Latin-1 degree sign as UTF-8
        {"", "_"},
        {"   ", "_"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(topicLevel(c.name), c.level) << c.name;
}

TEST(Topics, BaseAndStatus) {
    // The base topic is the prefix, then COM with the port number, then the address; the status
    // topic adds "/status".
    EXPECT_EQ(baseTopic("kvr630", 1, 17), "kvr630/COM1/17");
    EXPECT_EQ(statusTopic(baseTopic("site/a", 3, 0)), "site/a/COM3/0/status");
}

// A subscriber would have to name every empty level; nobody means one.
TEST(Topics, ThePrefixLosesItsEmptyLevels) {
    const struct {
        const char* prefix;
        const char* base;
    } cases[] = {
        {"plant/", "plant/COM1/1"},  {"/plant", "plant/COM1/1"}, {"a//b", "a/b/COM1/1"},
        {"//a///b//", "a/b/COM1/1"}, {"a b/c", "a b/c/COM1/1"},  {"/", "COM1/1"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(baseTopic(c.prefix, 1, 1), c.base) << c.prefix;
}

TEST(Payload, ValueWithItsDecimalsOrEmpty) {
    EXPECT_EQ(valuePayload(21.5, 1), "21.5");
    // Rounding -0.04 to 1 decimal gives "0.0", not "-0.0".
    EXPECT_EQ(valuePayload(-0.04, 1), "0.0");
    EXPECT_EQ(valuePayload(1.5, 2), "1.50");
    EXPECT_EQ(valuePayload(40, 0), "40");
    // An unknown value gives an empty payload.
    EXPECT_EQ(valuePayload(std::nullopt, 1), "");
}

TEST(Json, StringsAreEscaped) {
    EXPECT_EQ(jsonString("a\"b\\c"), R"("a\"b\\c")");
    EXPECT_EQ(jsonString("x\ny\x01"), R"("x\u000ay\u0001")");
    // UTF-8 bytes pass through unchanged.
    EXPECT_EQ(jsonString("\xC2\xB0"
                         "C"),
              "\"\xC2\xB0"
              "C\"");
}

TEST_F(InUtc, DocumentHoldsTimeLineAndEveryValueWithItsUnits) {
    // The pair {true, ""} means the line is up with no cause; values are keyed by the trimmed
    // names.
    EXPECT_EQ(sampleDocument(sample(1781000000, {21.5, 1.25, 40}), Series, {true, ""}),
              R"({"time":"2026-06-09T10:13:20+00:00","line":"up","values":{)"
              R"("T room":{"value":21.5,"units":"°C"},)"
              R"("Pressure":{"value":1.25,"units":"bar"},)"
              R"("Count":{"value":40,"units":""}}})");
}

TEST_F(InUtc, ALineDownGivesNullValuesAndItsCause) {
    // With the line down, a "cause" field follows "line", and every value is null.
    EXPECT_EQ(sampleDocument(sample(1781000000, {std::nullopt, std::nullopt, std::nullopt}), Series,
                             {false, "COM1: DISPOSITIVO SCOLLEGATO"}),
              R"({"time":"2026-06-09T10:13:20+00:00","line":"down",)"
              R"("cause":"COM1: DISPOSITIVO SCOLLEGATO","values":{)"
              R"("T room":{"value":null,"units":"°C"},)"
              R"("Pressure":{"value":null,"units":"bar"},)"
              R"("Count":{"value":null,"units":""}}})");
}

namespace {

std::vector<std::string> topics(const std::vector<MqttMessage>& messages) {
    std::vector<std::string> out;
    for (const MqttMessage& m : messages)
        out.push_back(m.topic + "=" + (m.topic == "b/COM1/1" ? "doc" : m.payload));
    return out;
}

} // namespace

// A value topic is sent when its value changes or 60 s after it was last sent; the document goes
// out with every sample. For example, Pressure sent at 100 is due again at 160 (not at 159), and
// T_room and Count, last sent at 102, are due again at 162.
TEST(Outbox, SendsValuesThatChangeOrAreAMinuteOldAndADocumentEachSample) {
    Outbox box("b/COM1/1", Series);
    const struct {
        std::int64_t time;
        std::vector<std::optional<double>> values;
        std::vector<std::string> sent;
    } steps[] = {
        {100,
         {21.5, 1.0, 4},
         {"b/COM1/1/T_room=21.5", "b/COM1/1/Pressure=1.00", "b/COM1/1/Count=4", "b/COM1/1=doc"}},
        {101, {21.5, 1.0, 4}, {"b/COM1/1=doc"}},
        {102, {21.6, 1.0, 5}, {"b/COM1/1/T_room=21.6", "b/COM1/1/Count=5", "b/COM1/1=doc"}},
        {159, {21.6, 1.0, 5}, {"b/COM1/1=doc"}},
        {160, {21.6, 1.0, 5}, {"b/COM1/1/Pressure=1.00", "b/COM1/1=doc"}},
        {162, {21.6, 1.0, 5}, {"b/COM1/1/T_room=21.6", "b/COM1/1/Count=5", "b/COM1/1=doc"}},
        {163,
         {std::nullopt, std::nullopt, std::nullopt},
         {"b/COM1/1/T_room=", "b/COM1/1/Pressure=", "b/COM1/1/Count=", "b/COM1/1=doc"}},
    };
    for (const auto& s : steps) {
        // The third argument is the current time, against which the 60 s is counted.
        box.sample(sample(s.time, s.values), {true, ""}, s.time);
        EXPECT_EQ(topics(box.take()), s.sent) << "at " << s.time;
        // take() hands over everything queued and leaves the box empty.
        EXPECT_TRUE(box.empty());
    }
}

TEST(Outbox, KeepsOnlyTheLastMessageOfEachTopicWhileNothingIsTaken) {
    Outbox box("b/COM1/1", Series);
    for (int t = 0; t < 1000; ++t)
        box.sample(sample(t, {20.0 + t / 10.0, 1.0, t}), {true, ""}, t);
    // With nothing taken, each topic keeps only its newest message: three values plus the
    // document.
    EXPECT_EQ(box.size(), Series.size() + 1);
    const std::vector<MqttMessage> sent = box.take();
    // The newest T_room is 20 + 99.9 = 119.9; value messages have QoS 0 and are retained, and the
    // document is not retained.
    EXPECT_EQ(sent[0], (MqttMessage{"b/COM1/1/T_room", "119.9", 0, true}));
    EXPECT_EQ(sent[2], (MqttMessage{"b/COM1/1/Count", "999", 0, true}));
    EXPECT_FALSE(sent[3].retain);
    EXPECT_NE(sent[3].payload.find("\"Count\":{\"value\":999,"), std::string::npos);
}

TEST(Outbox, PutsEveryKnownValueAgainAfterAConnection) {
    Outbox box("b/COM1/1", Series);
    // With no sample seen yet there is nothing to put.
    box.putAllValues();
    EXPECT_TRUE(box.empty()) << "nothing known yet";
    box.sample(sample(5, {21.5, 1.0, 4}), {true, ""}, 5);
    box.take();
    box.put({"b/COM1/1/status", "online", 1, true});
    box.putAllValues();
    // The status put first keeps its place, and the values follow in series order with their last
    // known payloads.
    EXPECT_EQ(topics(box.take()),
              (std::vector<std::string>{"b/COM1/1/status=online", "b/COM1/1/T_room=21.5",
                                        "b/COM1/1/Pressure=1.00", "b/COM1/1/Count=4"}));
}

TEST(Reconnect, ThePauseGrowsToThirtySeconds) {
    // The pause doubles from 1 s with each failure, 1000 · 2^(n−1) ms, and is capped at 30000 ms;
    // 6 failures would give 32000, so 30000 is used.
    const std::pair<int, int> cases[] = {{1, 1000},  {2, 2000},  {3, 4000},  {4, 8000},
                                         {5, 16000}, {6, 30000}, {7, 30000}, {100, 30000}};
    for (const auto& [failures, pause] : cases)
        EXPECT_EQ(TPublisher::pauseAfter(failures), pause) << failures;
}
