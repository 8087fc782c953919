/*
 * Tests the frame layer on its own, with no port or worker thread. buildFrame turns a request
 * code, address and data block into the bytes to send. The checksum helpers turn a running byte
 * sum into two characters and back. decodeAnswer fills a DataBlock from a received answer and
 * writes the acknowledgement to send. AnswerReceiver takes an answer one byte at a time and
 * decides when it is complete or invalid. A received answer goes through AnswerReceiver first and
 * then decodeAnswer, and the expected bytes here are the ones the protocol tests above see on the
 * line.
 */
#include "harness.h"
#include "kvr/protocol/frames.h"

#include <algorithm>
#include <cstring>
#include <gtest/gtest.h>
#include <string>
#include <vector>

using namespace kvr::protocol;
using kvr::test::block;
using kvr::test::Bytes;
using kvr::test::bytes;

namespace {

using Lines = std::vector<std::string>;

// A sink that keeps the lines it is given.
struct LineLog {
    // Lines in the order the code under test emitted them, so a test can compare the whole
    // sequence.
    Lines lines;
    // The sink captures this, so the LineLog must outlive every call it is passed to.
    LineSink sink() {
        return [this](const char* line) { lines.emplace_back(line); };
    }
};

// One buildFrame input and the bytes it must give, written in the harness's byte notation with
// quoted hex text.
struct BuildCase {
    const char* name;
    std::uint8_t code;
    std::uint8_t address;
    DataBlock request;
    // Compared only up to the length buildFrame returns, so bytes left beyond it in the buffer are
    // not checked.
    const char* expected;
};

// Each BuildCase becomes its own test, named by its name field through the generator at the end of
// INSTANTIATE_TEST_SUITE_P.
class BuildFrame : public ::testing::TestWithParam<BuildCase> {};

TEST_P(BuildFrame, GivesTheBytesOfTheRequest) {
    const BuildCase& c = GetParam();
    Buffer tx{};
    // The returned length bounds the comparison; a length of 0 would give an empty Bytes and fail
    // against any non-empty expectation.
    std::int16_t len = buildFrame(c.code, c.address, c.request, tx);
    EXPECT_EQ(Bytes(tx, tx + len), bytes(c.expected));
}

// The address goes out as one character: 1 is 31, 0 is 30 and 10 is 3A. The two characters before
// nothing else at the end are the sum of every byte from 02 through 03. For Version, 02+31+3F+03 =
// 0x75, sent as 37 35, the same sum the Checksum test works out.
INSTANTIATE_TEST_SUITE_P(
    Frames, BuildFrame,
    ::testing::Values(
        BuildCase{"Version", ReqVersion, 1, {}, "02 31 3F 03 37 35"},
        BuildCase{"VersionAddressZero", ReqVersion, 0, {}, "02 30 3F 03 37 34"},
        BuildCase{"ForceAddressTen", ReqForce, 10, {}, "02 3A 46 03 38 35"},
        BuildCase{"Force1", ReqForce1, 1, {}, "02 31 46 31 03 3A 3D"},
        BuildCase{"Force2", ReqForce2, 1, {}, "02 31 46 32 03 3A 3E"},
        BuildCase{"Enquiry", ReqEnq, 1, {}, "01 31"},
        BuildCase{"Enquiry5", ReqEnq5, 1, {}, "05 31"},
        BuildCase{"WriteOneInteger", ReqSndOne, 1, block('I', 5, 0, {500}),
                  "02 31 49 35 '01F4' 03 38 3F"},
        BuildCase{"WriteOneDigit", ReqSndOne, 1, block('D', 2, 0, {7}), "02 31 44 32 37 03 3E 33"},
        BuildCase{"SumAFGivesColonQuestion", ReqSndOne, 1, block('D', 0xD0, 0, {5}),
                  "02 31 44 00 35 03 3A 3F"},
        BuildCase{"PacketOfBits", ReqSndPacket, 1, block('B', 1, 3, {0x12, 0x34, 0x156}),
                  "02 31 42 31 33 '123456' 03 31 31"},
        BuildCase{"PacketOfWords", ReqSndPacket, 1, block('U', 1, 2, {0x000A, 0xFFFF}),
                  "02 31 55 31 32 '000AFFFF' 03 3D 37"}),
    [](const auto& info) { return std::string(info.param.name); });

// A packet's count is capped before its words are written, so a count of 9 sends only eight of
// them.
TEST(BuildFrameLimits, PacketCountAboveEightIsCutToEight) {
    Buffer tx{};
    DataBlock req = block('U', 1, 9, {1, 2, 3, 4, 5, 6, 7, 8});
    std::int16_t len = buildFrame(ReqSndPacket, 1, req, tx);
    // Eight words of four hex characters each, plus eight other bytes: 40 in all.
    EXPECT_EQ(len, 4 * 8 + 8);
    // The count character sits at offset 4 and carries the capped count, not the 9 asked for.
    EXPECT_EQ(tx[4], '8');
    // ETX comes just before the two checksum characters, and the frame ends with them.
    EXPECT_EQ(tx[len - 3], ETX);
}

// Codes outside the known request set make no frame, so the worker has nothing to send for them.
TEST(BuildFrameLimits, UnknownCodesGiveNoFrameAndALogLine) {
    for (std::uint8_t code : {0, 9, 255}) {
        LineLog log;
        Buffer tx{};
        // The returned length is 0, and exactly one log line reports the unknown request each
        // time.
        EXPECT_EQ(buildFrame(code, 1, DataBlock{}, tx, log.sink()), 0);
        EXPECT_EQ(log.lines, std::vector<std::string>{
                                 "TProtocol: ************ UNKNOWN REQUEST ************ "});
    }
}

// Each nibble of the sum is sent as 0x30 plus its value. So 0xAF gives 3A (':') and 3F ('?'), and
// receivedChecksum reverses this: '=' and '7' give 0xD7.
TEST(Checksum, CharactersAndTheirValue) {
    EXPECT_EQ(checksumHigh(0xAF), ':');
    EXPECT_EQ(checksumLow(0xAF), '?');
    EXPECT_EQ(receivedChecksum('=', '7'), 0xD7);
    EXPECT_EQ(receivedChecksum(':', '?'), 0xAF);
    std::uint16_t sum = 0;
    // Adds the bytes of the Version frame up to ETX, so the result matches the 37 35 that ends
    // that frame.
    for (std::uint8_t b : bytes("02 31 3F 03"))
        sum = checksumAdd(sum, b);
    EXPECT_EQ(sum, 0x75);
    // The sum is kept to eight bits: 0xFF + 0x02 wraps to 0x01.
    EXPECT_EQ(checksumAdd(0xFF, 0x02), 0x01);
}

// One answer for decodeAnswer, the block it must leave, and how long the acknowledgement must be.
struct DecodeCase {
    const char* name;
    const char* answer;
    DataBlock expected; // starting from the block `before`
    // 0 means no acknowledgement is written; 1 means a single ACK byte.
    int ackLength;
    const char* logLine; // nullptr: no line
};

// Every decode starts from this block. Its eight values and its 'X' letter show which fields
// decodeAnswer overwrote and which it left alone.
const DataBlock before = block('X', 9, 9, {1, 2, 3, 4, 5, 6, 7, 8});

// Only as many values as given are replaced; the rest keep their values from before, because
// decodeAnswer must leave them that way.
DataBlock after(std::uint8_t ctrl, std::uint8_t cmd, std::uint8_t index, std::uint8_t count,
                std::initializer_list<std::uint16_t> values) {
    DataBlock b = before;
    b.Ctrl = ctrl;
    b.Cmd = cmd;
    b.Index = index;
    b.Count = count;
    int k = 0;
    for (auto v : values)
        b.Value[k++] = v;
    return b;
}

// For answers that change only Ctrl: a lone ACK or NUL leaves the command, index, count and values
// untouched.
DataBlock withCtrl(std::uint8_t ctrl) {
    DataBlock b = before;
    b.Ctrl = ctrl;
    return b;
}

class DecodeAnswer : public ::testing::TestWithParam<DecodeCase> {};

// A byte is planted in the acknowledgement buffer before the call, to show that the buffer is
// cleared before anything is written.
TEST_P(DecodeAnswer, FillsTheBlockAndAcknowledges) {
    const DecodeCase& c = GetParam();
    Buffer rx{}, tx{};
    Bytes in = bytes(c.answer);
    std::memcpy(rx, in.data(), in.size());
    tx[5] = 0x55;
    DataBlock answer = before;
    LineLog lineLog;

    // The returned length is what the worker would send back. The log sink receives complaints
    // about unknown letters or control bytes.
    std::int16_t ackLen = decodeAnswer(rx, answer, tx, lineLog.sink());

    // Compares the raw bytes of the structs, so padding and every value slot must match too, not
    // just the fields the answer names.
    EXPECT_EQ(std::memcmp(&answer, &c.expected, sizeof answer), 0);
    EXPECT_EQ(ackLen, c.ackLength);
    // With no acknowledgement, the cleared buffer leaves 0 in the first byte.
    EXPECT_EQ(tx[0], c.ackLength ? ACK : 0);
    EXPECT_EQ(tx[5], 0) << "the acknowledgement buffer is cleared first";
    std::vector<std::string> log;
    if (c.logLine) log.emplace_back(c.logLine);
    EXPECT_EQ(lineLog.lines, log);
}

// DigitBelowZeroWraps sends 20 where a digit is expected: 0x20 - 0x30 = -16, kept as the 16-bit
// value 65520. A version answer fills seven values but is never acknowledged. An unknown control
// byte leaves the whole block as it was, with no acknowledgement. An unknown letter is still
// acknowledged and changes only Ctrl.
INSTANTIATE_TEST_SUITE_P(
    Answers, DecodeAnswer,
    ::testing::Values(
        DecodeCase{"WordsU", "02 31 55 31 32 '000AFFFF' 03 3D 37", after(2, 'U', 1, 2, {10, 65535}),
                   1, nullptr},
        DecodeCase{"NineBitsCarryTwoBytes", "02 31 42 31 39 'A501' 03 30 30",
                   after(2, 'B', 1, 9, {0xA5, 0x01}), 1, nullptr},
        DecodeCase{"Digit", "02 31 44 33 37 03 30 30", after(2, 'D', 3, 1, {7}), 1, nullptr},
        DecodeCase{"DigitBelowZeroWraps", "02 31 44 33 20 03 30 30", after(2, 'D', 3, 1, {65520}),
                   1, nullptr},
        DecodeCase{"Analog", "02 31 41 35 '01F4' 03 30 30", after(2, 'A', 5, 1, {500}), 1, nullptr},
        DecodeCase{"LowerCaseHexIsFifteen", "02 31 49 35 '0a0f' 03 30 30",
                   after(2, 'I', 5, 1, {0x0F0F}), 1, nullptr},
        DecodeCase{"VersionIsNotAcknowledged", "02 31 56 '12A3456' 03 30 30",
                   after(2, 'V', 0, 7, {1, 2, 0x41, 3, 4, 5, 6}), 0, nullptr},
        DecodeCase{"SingleAck", "06", withCtrl(6), 0, nullptr},
        DecodeCase{"SingleNul", "00", withCtrl(0), 0, nullptr},
        DecodeCase{"UnknownLetter", "02 31 5A 31 03 30 30", withCtrl(2), 1, "UNKNOWN CMD:[0x5A]"},
        DecodeCase{"UnknownControl", "15 31", before, 0, "UNKNOWN CTRL:[0x15]"},
        DecodeCase{"MoreThanEightWordsAreCut", "02 31 53 31 3C '00010002000300040005000600070008'",
                   after(2, 'S', 1, 8, {1, 2, 3, 4, 5, 6, 7, 8}), 1, nullptr},
        DecodeCase{"MoreThanSixtyFourBitsAreCut", "02 31 42 31 76 '0102030405060708'",
                   after(2, 'B', 1, 64, {1, 2, 3, 4, 5, 6, 7, 8}), 1, nullptr}),
    [](const auto& info) { return std::string(info.param.name); });

// Bytes fed to AnswerReceiver one at a time, and where and how it must decide.
struct ReceiveCase {
    const char* name;
    const char* bytes;
    // Once decided, the verdict is expected again for every later byte, so bytes after a complete
    // or ignored answer do not reopen it.
    std::size_t decidedAt; // the byte (counted from 1) that decides; 0: none does
    Receive verdict;
    Rejection rejection;
    ReceivePhase phase; // after the last byte
};

// Makes gtest print the case's name rather than dumping the struct's bytes.
void PrintTo(const ReceiveCase& c, std::ostream* os) {
    *os << c.name;
}

class ReceiveAnswer : public ::testing::TestWithParam<ReceiveCase> {};

TEST_P(ReceiveAnswer, DecidesAtItsByteAndKeepsEveryByte) {
    const ReceiveCase& c = GetParam();
    const Bytes in = bytes(c.bytes);
    AnswerReceiver rx;
    for (std::size_t i = 0; i < in.size(); ++i) {
        // Before the deciding byte, each feed must return NeedMore. From that byte on, each must
        // return the verdict.
        const Receive expected =
            c.decidedAt && i + 1 >= c.decidedAt ? c.verdict : Receive::NeedMore;
        EXPECT_EQ(rx.feed(in[i]), expected) << "byte " << i + 1;
    }
    EXPECT_EQ(rx.rejection(), c.rejection);
    EXPECT_EQ(rx.phase(), c.phase);
    // Every byte is counted, including those fed after the decision.
    EXPECT_EQ(rx.length(), static_cast<std::int16_t>(in.size()));
    // The receiver's buffer must hold the input followed by zeros up to BufSize, so nothing is
    // dropped or shifted.
    Bytes kept(BufSize, 0);
    std::copy(in.begin(), in.end(), kept.begin());
    EXPECT_EQ(Bytes(rx.bytes(), rx.bytes() + BufSize), kept);
}

// Control bytes between STX and ETX count as data. A lone ACK or NUL completes an answer only as
// the first byte. Once noise has gone by, the same byte is a garbled answer (BadChecksum), and
// noise before STX is added into the sum, so the frame after it fails its check.
INSTANTIATE_TEST_SUITE_P(
    Answers, ReceiveAnswer,
    ::testing::Values(
        ReceiveCase{"WordsU", "02 31 55 31 32 '000AFFFF' 03 3D 37", 16, Receive::Complete,
                    Rejection::None, ReceivePhase::Checksum},
        ReceiveCase{"VersionFrame", "02 31 3F 03 37 35", 6, Receive::Complete, Rejection::None,
                    ReceivePhase::Checksum},
        ReceiveCase{"SumEightQuestion", "02 31 49 35 30 31 46 34 03 38 3F", 11, Receive::Complete,
                    Rejection::None, ReceivePhase::Checksum},
        ReceiveCase{"ControlBytesInsideTheBodyAreData", "02 31 06 07 03 34 33", 7,
                    Receive::Complete, Rejection::None, ReceivePhase::Checksum},
        ReceiveCase{"SingleAck", "06", 1, Receive::Complete, Rejection::None, ReceivePhase::Start},
        ReceiveCase{"SingleNul", "00", 1, Receive::Complete, Rejection::None, ReceivePhase::Start},
        ReceiveCase{"Ignored", "07", 1, Receive::Invalid, Rejection::Ignored, ReceivePhase::Start},
        // A one-byte answer behind noise is garbled: it could be what is left
        // of a damaged data answer.
        ReceiveCase{"AckAfterNoiseIsGarbled", "55 03 06", 3, Receive::Invalid,
                    Rejection::BadChecksum, ReceivePhase::Start},
        ReceiveCase{"NulAfterNoiseIsGarbled", "78 00", 2, Receive::Invalid, Rejection::BadChecksum,
                    ReceivePhase::Start},
        ReceiveCase{"NoiseBeforeStxEntersTheSum", "55 02 31 3F 03 37 35", 7, Receive::Invalid,
                    Rejection::BadChecksum, ReceivePhase::Checksum},
        ReceiveCase{"ChecksumDiffers", "02 31 55 31 32 '000AFFFF' 03 3D 38", 16, Receive::Invalid,
                    Rejection::BadChecksum, ReceivePhase::Checksum},
        ReceiveCase{"BytesAfterTheAnswerChangeNothing", "02 31 3F 03 37 35 55 07", 6,
                    Receive::Complete, Rejection::None, ReceivePhase::Checksum},
        ReceiveCase{"BytesAfterIgnoredChangeNothing", "07 06", 1, Receive::Invalid,
                    Rejection::Ignored, ReceivePhase::Start},
        ReceiveCase{"OneChecksumCharacter", "02 31 3F 03 37", 0, Receive::NeedMore, Rejection::None,
                    ReceivePhase::Checksum},
        ReceiveCase{"NoEtxYet", "02 31 3F 06 07 00", 0, Receive::NeedMore, Rejection::None,
                    ReceivePhase::Body},
        ReceiveCase{"OnlyNoise", "55 AA 03", 0, Receive::NeedMore, Rejection::None,
                    ReceivePhase::Start}),
    [](const auto& info) { return std::string(info.param.name); });

// An answer longer than the buffer is still read to its end, so the receiver does not
// resynchronise in the middle of it.
TEST(ReceiveAnswerLimits, AnswerLongerThanTheBufferIsCountedAndNeverMatches) {
    // 140 digits after "S1" make a frame well past BufSize.
    const Bytes tooLong = kvr::test::frame("S1" + std::string(140, '0'));
    AnswerReceiver rx;
    Receive last = Receive::NeedMore;
    for (std::uint8_t b : tooLong)
        last = rx.feed(b);
    EXPECT_EQ(last, Receive::Invalid);
    EXPECT_EQ(rx.rejection(), Rejection::BadChecksum);
    // The length counts all 147 bytes, though only BufSize of them are stored.
    EXPECT_EQ(rx.length(), 147);
    // Only the first BufSize bytes are kept; the overflow is counted and not written anywhere.
    EXPECT_EQ(Bytes(rx.bytes(), rx.bytes() + BufSize),
              Bytes(tooLong.begin(), tooLong.begin() + BufSize));
}

// After a rejected attempt, reset must clear the sum along with the length, the phase, the
// rejection and the stored bytes. If the sum were not cleared, the clean frame fed next would fail
// its check.
TEST(ReceiveAnswerLimits, ResetStartsAFreshAttempt) {
    AnswerReceiver rx;
    for (std::uint8_t b : bytes("55 02 31 3F 03 37 35"))
        rx.feed(b);
    ASSERT_EQ(rx.rejection(), Rejection::BadChecksum);
    // Clears everything the noisy attempt left, including the non-zero sum from the noise byte.
    rx.reset();
    EXPECT_EQ(rx.length(), 0);
    EXPECT_EQ(rx.phase(), ReceivePhase::Start);
    EXPECT_EQ(rx.rejection(), Rejection::None);
    EXPECT_EQ(Bytes(rx.bytes(), rx.bytes() + BufSize), Bytes(BufSize, 0));
    Receive last = Receive::NeedMore;
    for (std::uint8_t b : bytes("02 31 3F 03 37 35"))
        last = rx.feed(b);
    EXPECT_EQ(last, Receive::Complete) << "the sum starts again at 0";
}

// A NUL taken as noise adds nothing to the sum: the data answer behind it
// checks and starts at its STX.
TEST(ReceiveAnswerLimits, ANulReopenedAsNoiseLeavesTheAnswerBehindItWhole) {
    // The NUL completes a one-byte answer at first. reopenAfterNul turns it back into noise, so
    // the data answer after it is received as if the NUL had not come.
    AnswerReceiver rx;
    ASSERT_EQ(rx.feed(0x00), Receive::Complete);
    EXPECT_TRUE(rx.completeOnNul());
    rx.reopenAfterNul();
    EXPECT_FALSE(rx.completeOnNul());
    Receive last = Receive::NeedMore;
    for (std::uint8_t b : bytes("02 31 3F 03 37 35"))
        last = rx.feed(b);
    EXPECT_EQ(last, Receive::Complete);
    // The answer's STX is at offset 1, just after the reopened NUL, and decoding is meant to start
    // there.
    EXPECT_EQ(rx.start(), 1);
    // Noise after a reopened NUL still garbles a one-byte answer.
    AnswerReceiver garbled;
    // A second receiver shows that reopening does not make later lone bytes acceptable.
    garbled.feed(0x00);
    garbled.reopenAfterNul();
    garbled.feed('x');
    // The NUL after the noise byte 'x' comes after other bytes, so it is rejected like any
    // one-byte answer behind noise.
    EXPECT_EQ(garbled.feed(0x00), Receive::Invalid);
}

// These texts are the ones the protocol tests compare against DLLStat::ErrorText.
TEST(Records, ErrorTexts) {
    EXPECT_STREQ(errorText(0), "");
    EXPECT_STREQ(errorText(1), "BAD CHECKSUM");
    EXPECT_STREQ(errorText(2), "T.O. WAITING ANSWER");
    EXPECT_STREQ(errorText(3), "T.O. WAITING CHAR");
    EXPECT_STREQ(errorText(4), "UNKNOWN REQUEST FROM PROGRAM");
    EXPECT_STREQ(errorText(5), "COMMAND IGNORED BY TARGET");
    EXPECT_STREQ(errorText(6), "PORT NOT USABLE");
    EXPECT_STREQ(errorText(7), "LINE FLOODED");
    // A code beyond the last known one gives an empty text, the same as code 0.
    EXPECT_STREQ(errorText(8), "");
}

} // namespace
