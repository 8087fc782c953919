// The Telnet layer of the RFC 2217 client, from byte strings.
#include "kvr/serial/telnet.h"

#include <algorithm>
#include <gtest/gtest.h>
#include <string>
#include <vector>

using namespace kvr::serial::telnet;

namespace {

using Bytes = std::vector<std::uint8_t>;

// reads go in order to one decoder, so a case can split an escape, a verb or a sub-negotiation
// across reads. data and events are what all the reads together must yield.
struct DecodeCase {
    const char* name;
    std::vector<Bytes> reads; // fed one after another to the same decoder
    Bytes data;
    std::vector<Event> events;
};

// Builds the event that a complete sub-negotiation for option yields; payload holds the bytes
// between the option and IAC SE, with doubled 0xFF undone.
Event sub(std::uint8_t option, Bytes payload) {
    return {Event::Kind::Sub, option, std::move(payload)};
}

class Decode : public ::testing::TestWithParam<DecodeCase> {};

// feed appends to the same output buffers on every call, so the expectations cover all reads
// together.
TEST_P(Decode, SplitsDataAndCommands) {
    const DecodeCase& c = GetParam();
    Decoder decoder;
    Bytes data;
    std::vector<Event> events;
    for (const Bytes& r : c.reads)
        decoder.feed(r.data(), r.size(), data, events);
    EXPECT_EQ(data, c.data);
    EXPECT_EQ(events, c.events);
}

// The decoder keeps state between reads: an IAC at the end of one read pairs with the next read's
// first byte. A command inside a sub-negotiation drops the unfinished sub and is reported itself.
// A sub without an option byte is dropped, and any other command, such as 241, becomes a Command
// event.
INSTANTIATE_TEST_SUITE_P(
    Bytes, Decode,
    ::testing::Values(
        DecodeCase{"plain", {{0x02, 'A', 0x03}}, {0x02, 'A', 0x03}, {}},
        DecodeCase{"doubled_ff", {{0x10, Iac, Iac, 0x20}}, {0x10, 0xFF, 0x20}, {}},
        DecodeCase{"doubled_ff_split", {{0x10, Iac}, {Iac, 0x20}}, {0x10, 0xFF, 0x20}, {}},
        DecodeCase{"iac_split_from_its_verb",
                   {{'x', Iac}, {Will, OptEcho, 'y'}},
                   {'x', 'y'},
                   {{Event::Kind::Will, OptEcho, {}}}},
        DecodeCase{"verb_split_from_its_option",
                   {{Iac, Do}, {OptComPort}},
                   {},
                   {{Event::Kind::Do, OptComPort, {}}}},
        // What ser2net sends first on an RFC 2217 accepter.
        DecodeCase{"server_greeting",
                   {{Iac, Will, 3,  Iac, Do,  3,    Iac, Will, 1,  Iac, Dont,
                     1,   Iac,  Do, 0,   Iac, Will, 0,   Iac,  Do, 44}},
                   {},
                   {{Event::Kind::Will, 3, {}},
                    {Event::Kind::Do, 3, {}},
                    {Event::Kind::Will, 1, {}},
                    {Event::Kind::Dont, 1, {}},
                    {Event::Kind::Do, 0, {}},
                    {Event::Kind::Will, 0, {}},
                    {Event::Kind::Do, 44, {}}}},
        DecodeCase{"baud_acknowledge",
                   {{Iac, Sb, 44, 101, 0, 0, 0x25, 0x80, Iac, Se}},
                   {},
                   {sub(44, {101, 0, 0, 0x25, 0x80})}},
        DecodeCase{"sub_with_escaped_value_split",
                   {{'a', Iac, Sb, 44, 101, 0, 0x01}, {Iac}, {Iac, 0x00, Iac}, {Se, 'b'}},
                   {'a', 'b'},
                   {sub(44, {101, 0, 0x01, 0xFF, 0x00})}},
        DecodeCase{"data_around_a_notification",
                   {{'1', Iac, Sb, 44, 106, 0x08, Iac, Se, '2'}},
                   {'1', '2'},
                   {sub(44, {106, 0x08})}},
        DecodeCase{"command_inside_sub_ends_it",
                   {{Iac, Sb, 44, 1, Iac, Will, 0, 'z'}},
                   {'z'},
                   {{Event::Kind::Will, 0, {}}}},
        DecodeCase{
            "other_command", {{'a', Iac, 241, 'b'}}, {'a', 'b'}, {{Event::Kind::Command, 241, {}}}},
        DecodeCase{"empty_sub_is_dropped", {{Iac, Sb, Iac, Se, 'q'}}, {'q'}, {}}),
    [](const auto& info) { return std::string(info.param.name); });

// A sub-negotiation longer than MaxSubLength keeps only that many payload bytes but is still
// reported once, and data after its end flows normally.
TEST(Decode, LongSubIsCutAndStillEnds) {
    Decoder decoder;
    Bytes in{Iac, Sb, 44};
    in.insert(in.end(), 1000, 7);
    in.insert(in.end(), {Iac, Se, 'k'});
    Bytes data;
    std::vector<Event> events;
    decoder.feed(in.data(), in.size(), data, events);
    ASSERT_EQ(events.size(), 1u);
    EXPECT_EQ(events[0].payload.size(), MaxSubLength);
    EXPECT_EQ(data, Bytes{'k'});
}

// A sub-negotiation without its end, fed in reads as a gateway would send
// it: up to MaxSubSpan bytes it may still end; past it the decoder stops and
// keeps nothing more, however long the stream runs.
TEST(Decode, EndlessSubBreaksTheDecoderWithBoundedMemory) {
    // span is how many body bytes follow the sub-negotiation head; broken says whether the decoder
    // must have given up by then.
    struct Case {
        std::size_t span;
        bool broken;
    } const cases[] = {
        {100, false}, {MaxSubSpan - 3, false}, {MaxSubSpan + 1, true}, {1'000'000, true}};
    for (const Case& c : cases) {
        Decoder decoder;
        Bytes data;
        std::vector<Event> events;
        const Bytes head{'a', Iac, Sb, 44};
        decoder.feed(head.data(), head.size(), data, events);
        const Bytes chunk(512, 'x');
        // Chunks are 512 bytes with a short last one, so exactly span bytes arrive; for example,
        // 100 arrives as a single chunk.
        for (std::size_t fed = 0; fed < c.span; fed += chunk.size())
            decoder.feed(chunk.data(), std::min(chunk.size(), c.span - fed), data, events);
        EXPECT_EQ(decoder.broken(), c.broken) << c.span;
        const Bytes tail{Iac, Se, 'k'};
        // Once the decoder is broken, even a proper end and the data after it are ignored: only
        // the 'a' fed before the sub remains, and no event is reported.
        decoder.feed(tail.data(), tail.size(), data, events);
        EXPECT_EQ(data, c.broken ? Bytes{'a'} : (Bytes{'a', 'k'})) << c.span;
        EXPECT_EQ(events.size(), c.broken ? 0u : 1u) << c.span;
    }
}

// escape doubles each 0xFF of data. subNegotiation frames a payload with IAC SB option and IAC SE,
// and doubles any 0xFF inside it too.
TEST(Encode, DoublesFfInDataAndInSubNegotiation) {
    Bytes out;
    const Bytes data{0x02, 0xFF, 0xFF, 0x03};
    escape(data.data(), data.size(), out);
    EXPECT_EQ(out, (Bytes{0x02, 0xFF, 0xFF, 0xFF, 0xFF, 0x03}));
    EXPECT_EQ(subNegotiation(44, {1, 0, 0, 0xFF, 0x00}),
              (Bytes{Iac, Sb, 44, 1, 0, 0, 0xFF, 0xFF, 0x00, Iac, Se}));
}

// The output queue counts data bytes: of the newest bytes the socket still
// holds, doubled 0xFF count once and commands not at all.
TEST(SentBytes, TellsTheDataAmongTheQueuedBytes) {
    // Records are added oldest first as pairs of wire bytes and data bytes; dataIn(wire) counts
    // the data among the newest wire bytes still queued.
    SentBytes sent;
    sent.sent(6, 0);  // a command
    sent.sent(10, 5); // five 0xFF, doubled
    sent.sent(4, 4);  // plain data
    struct Case {
        std::uint32_t wire, data;
    };
    // The newest 4 wire bytes hold 4 data bytes, and 14 covers the last two records, 5 + 4 = 9.
    // With 9, the last 5 of the doubled record's wire bytes count 3, giving 7. At 20 the command
    // adds nothing, and wire bytes beyond every record count one each, so 25 gives 9 + 5 = 14.
    for (const Case c :
         {Case{0, 0}, Case{4, 4}, Case{2, 2}, Case{14, 9}, Case{9, 7}, Case{20, 9}, Case{25, 14}})
        EXPECT_EQ(sent.dataIn(c.wire), c.data) << c.wire;
}

struct NegotiationCase {
    const char* name;
    Event heard;
    Bytes answer;
};

class Negotiate : public ::testing::TestWithParam<NegotiationCase> {};

// start must come first. Answering the same event a second time sends nothing, because the option
// is then settled.
TEST_P(Negotiate, AnswersAfterTheClientsStart) {
    Negotiator n;
    // The client offers option 44 and binary, and asks the server for binary and option 3.
    EXPECT_EQ(n.start(), (Bytes{Iac, Will, 44, Iac, Will, 0, Iac, Do, 0, Iac, Do, 3}));
    Bytes out;
    n.answer(GetParam().heard, out);
    EXPECT_EQ(out, GetParam().answer);
    out.clear();
    n.answer(GetParam().heard, out); // the same again: already settled
    EXPECT_TRUE(out.empty());
}

// A Do or Will matching what the client offered or asked for is agreed silently, and Do 3 is
// answered with Will. Unknown options are refused, Will 1 gets Dont, Dont 1 needs no answer, and
// Dont 0 is answered with Wont 0.
INSTANTIATE_TEST_SUITE_P(
    Options, Negotiate,
    ::testing::Values(
        NegotiationCase{"do_comport_agreed", {Event::Kind::Do, 44, {}}, {}},
        NegotiationCase{"will_binary_agreed", {Event::Kind::Will, 0, {}}, {}},
        NegotiationCase{"do_sga_accepted", {Event::Kind::Do, 3, {}}, {Iac, Will, 3}},
        NegotiationCase{"will_echo_refused", {Event::Kind::Will, 1, {}}, {Iac, Dont, 1}},
        NegotiationCase{"dont_echo_already_off", {Event::Kind::Dont, 1, {}}, {}},
        NegotiationCase{"unknown_do_refused", {Event::Kind::Do, 24, {}}, {Iac, Wont, 24}},
        NegotiationCase{"unknown_will_refused", {Event::Kind::Will, 31, {}}, {Iac, Dont, 31}},
        NegotiationCase{"dont_binary_given_up", {Event::Kind::Dont, 0, {}}, {Iac, Wont, 0}}),
    [](const auto& info) { return std::string(info.param.name); });

// comPortAgreed is false before the server answers and then follows its latest Do or Dont for
// option 44.
TEST(Negotiate, ComPortAgreedOnlyOnTheServersDo) {
    Negotiator n;
    n.start();
    EXPECT_FALSE(n.comPortAgreed());
    Bytes out;
    n.answer({Event::Kind::Do, 44, {}}, out);
    EXPECT_TRUE(n.comPortAgreed());
    n.answer({Event::Kind::Dont, 44, {}}, out);
    EXPECT_FALSE(n.comPortAgreed());
}

// Parity 0 to 4 and stop codes 0 to 2 survive a round trip through cpc; for example, even parity 2
// maps to 3, and stop code 1 (one and a half) maps to 3. A code with no meaning decodes to 255.
TEST(ComPortCodes, ParityAndStopBitsBothWays) {
    for (std::uint8_t parity = 0; parity <= 4; ++parity)
        EXPECT_EQ(cpc::parityOfCode(cpc::parityCode(parity)), parity);
    EXPECT_EQ(cpc::parityCode(2), 3); // even
    EXPECT_EQ(cpc::stopSizeCode(2), 2);
    EXPECT_EQ(cpc::stopSizeCode(1), 3); // one and a half
    for (std::uint8_t stop : {0, 1, 2})
        EXPECT_EQ(cpc::stopBitsOfCode(cpc::stopSizeCode(stop)), stop);
    EXPECT_EQ(cpc::parityOfCode(0), 255);
    EXPECT_EQ(cpc::stopBitsOfCode(9), 255);
}

} // namespace
