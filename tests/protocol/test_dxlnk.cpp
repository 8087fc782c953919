// The protocol server against a peer that the test drives byte by byte on a
// pseudo-terminal, and its interface without a worker.

#include "dxlnk_fixture.h"
#include "kvr/progdir.h"

#include <algorithm>
#include <arpa/inet.h>
#include <atomic>
#include <cstdlib>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>

namespace kvr::test {
namespace {

using protocol::ACK;

// The two lines of a trace of these bytes.
Lines trace(const std::string& label, const Bytes& data) {
    // Builds the two trace lines the server writes for these bytes: the label line holds at most
    // the first 40 bytes, each as two hex digits and a space, and the first line gives the byte
    // count and that line's length. For six bytes labelled "Tx:" the line is 12 + 6 × 3 = 30
    // characters, hence "Frame Len: 6 30".
    std::string line = "Protocol:" + label;
    // Each "%02X " is three characters plus the terminating NUL, so four bytes suffice.
    char hex[4];
    for (std::size_t i = 0; i < data.size() && i < 40; ++i) {
        std::snprintf(hex, sizeof hex, "%02X ", data[i]);
        line += hex;
    }
    // The length counted is the length of the cut line, not of the data: 48 bytes give 12 + 40 × 3
    // = 132.
    return {"Frame Len: " + std::to_string(data.size()) + " " + std::to_string(line.size()), line};
}

// ---------------------------------------------------------------------------
// Without a worker.

struct NoWorkerCase {
    // The name becomes the test's name through the instantiation's name generator, so it must be
    // unique and a valid identifier.
    const char* name;
    // Each call returns the library's uint8 result or a value the wrapper derives; the case
    // compares it with expected.
    std::uint8_t (*call)();
    std::uint8_t expected;
    // The lines the call must have written to the captured log; empty means the call logs nothing.
    Lines log;
};

std::uint8_t sndOne() {
    DataBlock b = block('I', 1, 1, {1});
    return _DXLNKSndOneReq(&b);
}
std::uint8_t sndPacket() {
    DataBlock b = block('U', 1, 1, {1});
    return _DXLNKSndPacketReq(&b);
}
std::uint8_t setComParams() {
    return _DXLNKSetComParams(2, 19200, 0, 8, 0);
}
std::uint8_t setConfig() {
    return _DXLNKSetConfig(3);
}
// Yields 1 when no status block exists, so the expected 1 states that the pointer is null while
// there is no worker.
std::uint8_t statPtrIsNull() {
    return _DXLNKGetDLLStatPtr() == nullptr;
}
// The reset returns nothing, so the wrapper always yields 1; only the log check below says
// anything about it.
std::uint8_t resetStat() {
    _DXLNKResetDLLStat();
    return 1;
}
// Compares a copy made before the call with the buffer after it, byte by byte; 1 means the call
// left the buffer untouched.
std::uint8_t getDataLeavesBuffer() {
    DataBlock b = block('Z', 7, 7, {7});
    const DataBlock was = b;
    _DXLNKGetData(&b);
    return std::memcmp(&b, &was, sizeof b) == 0;
}

class WithoutWorker : public ::testing::TestWithParam<NoWorkerCase> {};

// The capture is cleared first so that only the lines of this one call are compared.
TEST_P(WithoutWorker, RefusesAndLogsOnlyTheSettings) {
    const NoWorkerCase& c = GetParam();
    clearCapturedLines();
    EXPECT_EQ(c.call(), c.expected);
    EXPECT_EQ(capturedLines(), c.log);
}

// Without a worker every call that needs one yields 0 (IsBusy yields 1); the two settings calls
// still log their own names although they return 0.
INSTANTIATE_TEST_SUITE_P(
    DxLnk, WithoutWorker,
    ::testing::Values(
        NoWorkerCase{"Destroy", _DXLNKProtocolDestroy, 0, {}},
        NoWorkerCase{"Begin", _DXLNKProtocolBegin, 0, {}},
        NoWorkerCase{"Suspend", _DXLNKProtocolSuspend, 0, {}},
        NoWorkerCase{"End", _DXLNKProtocolEnd, 0, {}},
        NoWorkerCase{"Unsubscribe", _DXLNKUnsubscribe, 0, {}},
        NoWorkerCase{"IsBusy", _DXLNKIsProtocolBusy, 1, {}},
        NoWorkerCase{"SetComParams", setComParams, 0, {"DXLNKSetComParams"}},
        NoWorkerCase{"SetConfig", setConfig, 0, {"DXLNKSetConfig"}},
        NoWorkerCase{"StatPtr", statPtrIsNull, 1, {}}, NoWorkerCase{"ResetStat", resetStat, 1, {}},
        NoWorkerCase{"GetData", getDataLeavesBuffer, 1, {}},
        NoWorkerCase{"Version", _DXLNKVersionReq, 0, {}}, NoWorkerCase{"Enq", _DXLNKEnqReq, 0, {}},
        NoWorkerCase{"Enq5", _DXLNKEnq5Req, 0, {}}, NoWorkerCase{"Force", _DXLNKForceReq, 0, {}},
        NoWorkerCase{"Force1", _DXLNKForce1Req, 0, {}},
        NoWorkerCase{"Force2", _DXLNKForce2Req, 0, {}}, NoWorkerCase{"SndOne", sndOne, 0, {}},
        NoWorkerCase{"SndPacket", sndPacket, 0, {}}),
    [](const auto& info) { return std::string(info.param.name); });

// ---------------------------------------------------------------------------
// Against a peer on COM1.

TEST_F(PeerTest, CreateAndSubscribeOnlyOnce) {
    // The first subscription is taken; a second window is refused while it holds, and a second
    // create is refused as well.
    EXPECT_EQ(_DXLNKSubscribe(window.handle()), 1);
    RecordingWindow other;
    EXPECT_EQ(_DXLNKSubscribe(other.handle()), 0);
    EXPECT_EQ(_DXLNKProtocolCreate(), 1);
    EXPECT_EQ(_DXLNKProtocolCreate(), 0);
    EXPECT_EQ(capturedLines(),
              (Lines{"DXLNKSubscribe", "DXLNKProtocolCreate", "TProtocol:Protocol created"}));
    // The Force request is only sent once Begin has returned 1 and settled() holds.
    ASSERT_EQ(_DXLNKProtocolBegin(), 1);
    ASSERT_TRUE(settled());
    ASSERT_EQ(_DXLNKForceReq(), 1);
    // The address character here is 0x30, where frame() gives 0x31 for address 1 (compare the
    // Version frames below).
    EXPECT_EQ(peer.receive(), bytes("02 30 46 03 37 3B"));
    // A lone ACK is the whole answer the Force request needs to complete.
    peer.writeMaster({ACK});
    ASSERT_TRUE(finished());
    // wParam of the completion carries the request's code; the second window must have received
    // nothing.
    ASSERT_EQ(window.accepted().size(), 1u) << "the first window keeps the subscription";
    EXPECT_EQ(window.accepted()[0].wParam, protocol::ReqForce);
    EXPECT_TRUE(other.accepted().empty());
}

// The settings calls come before the capture is cleared, so only the lines the worker writes when
// it applies them at the request's start remain.
TEST_F(PeerTest, RequestBeforeBeginAppliesTheSettingsFirst) {
    ASSERT_EQ(_DXLNKSubscribe(window.handle()), 1);
    ASSERT_EQ(_DXLNKProtocolCreate(), 1);
    _DXLNKSetComParams(1, 9600, 2, 8, 2);
    _DXLNKSetConfig(1);
    _DXLNKResetDLLStat();
    clearCapturedLines();

    // request() yields the bytes the peer received, compared here with the full Version frame for
    // address 1.
    EXPECT_EQ(request(_DXLNKVersionReq), bytes("02 31 3F 03 37 35"));
    peer.writeMaster(frame("V12A3451"));
    ASSERT_TRUE(finished());

    // The settings are applied in the order port, address, reset, all after the DXIF line and
    // before the first frame; the Rx trace follows End, then an empty line and Suspend.
    const Lines expected = Lines{"DXIF:DXLNKVersionReq",
                                 "Port:[1] Baud:[9600] Par:[2] Bits:[8] Stop:[2]",
                                 "PAddr:[1]",
                                 "Reset stat",
                                 "TProtocol:Wait start",
                                 "TProtocol:Tx",
                                 "Frame Len: 6 30",
                                 "Protocol:Tx:02 31 3F 03 37 35 ",
                                 "TProtocol:Wait Start Rx",
                                 "TProtocol:End"} +
                           trace("Rx:", frame("V12A3451")) + Lines{"", "TProtocol:Suspend"};
    EXPECT_EQ(capturedLines(), expected);
}

TEST_F(PeerTest, VersionAnswerIsDecodedAndNotAcknowledged) {
    // The body "V12A3451" decodes to seven values: digits become their numeric value while 'A' is
    // kept as its character code.
    startWorker();
    request(_DXLNKVersionReq);
    peer.writeMaster(frame("V12A3451"));
    ASSERT_TRUE(finished());

    const DataBlock a = answerNow();
    EXPECT_EQ(a.Ctrl, protocol::STX);
    EXPECT_EQ(a.Cmd, 'V');
    EXPECT_EQ(a.Count, 7);
    const std::uint16_t values[] = {1, 2, 'A', 3, 4, 5, 1};
    for (int k = 0; k < 7; ++k)
        EXPECT_EQ(a.Value[k], values[k]) << k;
    // Nothing arrives within 200 ms: a Version answer gets no ACK.
    EXPECT_EQ(peer.receive(200ms), Bytes{});
    const DLLStat s = statNow();
    EXPECT_EQ(s.LastError, 0);
    EXPECT_EQ(s.GoodAnswers, 1u);
    EXPECT_EQ(s.OkRequests, 1u);
}

// The answer's last checksum character is held back 100 ms; the server must keep waiting for it
// rather than judge the frame short.
TEST_F(PeerTest, DataAnswerIsAcknowledgedWhenItsLastCharacterComesLater) {
    startWorker();
    request(_DXLNKEnq5Req);
    // Address character 0x31, command 'U', index '1', count '2', then the values 000A = 10 and
    // FFFF = 65535.
    Bytes answer = bytes("02 31 55 31 32 '000AFFFF' 03 3D 37");
    const std::uint8_t last = answer.back();
    answer.pop_back();
    peer.writeMaster(answer);
    std::this_thread::sleep_for(100ms);
    peer.writeMaster({last});
    ASSERT_TRUE(finished());

    // A data answer, unlike a Version answer, is acknowledged with one ACK.
    EXPECT_EQ(peer.receive(), Bytes{ACK});
    const DataBlock a = answerNow();
    EXPECT_EQ(a.Cmd, 'U');
    EXPECT_EQ(a.Index, 1);
    EXPECT_EQ(a.Count, 2);
    EXPECT_EQ(a.Value[0], 10);
    EXPECT_EQ(a.Value[1], 65535);
    const DLLStat s = statNow();
    EXPECT_EQ(s.LastError, 0);
    EXPECT_EQ(s.GoodAnswers, 1u);
    // Retries stays 0, so the delayed character did not cause a retry.
    EXPECT_EQ(s.Retries, 0u);
}

// What the decoder has to say about an answer follows the answer's trace.
struct UnknownAnswerCase {
    // The answer as a bytes() pattern, the line the decoder must log after its trace, and what the
    // peer must receive in reply.
    const char* name;
    const char* answer;
    const char* logged;
    Bytes acknowledgement;
};

// Lets googletest print a case by its name alone.
void PrintTo(const UnknownAnswerCase& c, std::ostream* os) {
    *os << c.name;
}

class UnknownAnswer : public PeerTest, public ::testing::WithParamInterface<UnknownAnswerCase> {};

// The lines after "TProtocol:End" must be exactly the Rx trace, the decoder's line, an empty line
// and Suspend.
TEST_P(UnknownAnswer, IsLoggedAfterItsTrace) {
    const UnknownAnswerCase& c = GetParam();
    startWorker();
    request(_DXLNKEnq5Req);
    peer.writeMaster(bytes(c.answer));
    ASSERT_TRUE(finished());
    EXPECT_EQ(peer.receive(200ms), c.acknowledgement);

    const Lines log = capturedLines();
    const auto end = std::find(log.begin(), log.end(), "TProtocol:End");
    ASSERT_NE(end, log.end());
    const Lines expected = trace("Rx:", bytes(c.answer)) + Lines{c.logged, "", "TProtocol:Suspend"};
    EXPECT_EQ(Lines(end + 1, log.end()), expected);
    // An unknown command is logged but leaves LastError at 0.
    EXPECT_EQ(statNow().LastError, 0);
}

INSTANTIATE_TEST_SUITE_P(PeerTest, UnknownAnswer,
                         // An answer that starts with a byte of no answer
                         // (55 06) is garbled and retried, never decoded.
                         ::testing::Values(UnknownAnswerCase{"Letter", "02 31 5A 31 03 3C 31",
                                                             "UNKNOWN CMD:[0x5A]", Bytes{ACK}}),
                         [](const auto& info) { return std::string(info.param.name); });

// The worker waits for an answer until the deadline, a second after the
// frame; a call of the client that raises a flag cuts the wait short, so its
// effect shows at once rather than when the deadline runs out.
struct FlagCase {
    // The client call that raises the flag and the line whose appearance shows the worker acted on
    // it.
    const char* name;
    void (*call)();
    const char* logged;
};

void PrintTo(const FlagCase& c, std::ostream* os) {
    *os << c.name;
}

class FlagDuringWait : public PeerTest, public ::testing::WithParamInterface<FlagCase> {};

// Time is taken after the request went out; the wait may last 2000 ms, but the line must show
// within 500 ms, half the worker's one-second deadline.
TEST_P(FlagDuringWait, TakesEffectWithoutWaitingForTheDeadline) {
    startWorker();
    request(_DXLNKEnq5Req);
    const auto start = std::chrono::steady_clock::now();
    GetParam().call();
    ASSERT_TRUE(waitUntil(
        [] {
            const Lines log = capturedLines();
            return std::find(log.begin(), log.end(), GetParam().logged) != log.end();
        },
        2000ms));
    EXPECT_LT(std::chrono::steady_clock::now() - start, 500ms);
}

// End shows as the worker's terminate line; the others show the line each setting or state writes.
INSTANTIATE_TEST_SUITE_P(
    PeerTest, FlagDuringWait,
    ::testing::Values(FlagCase{"Suspend", [] { _DXLNKProtocolSuspend(); }, "TProtocol:Suspend"},
                      FlagCase{"ComParams", [] { _DXLNKSetComParams(2, 9600, 2, 8, 2); },
                               "Port:[2] Baud:[9600] Par:[2] Bits:[8] Stop:[2]"},
                      FlagCase{"Reset", [] { _DXLNKResetDLLStat(); }, "Reset stat"},
                      FlagCase{"End", [] { _DXLNKProtocolEnd(); },
                               "TProtocol:Protocol on terminate"}),
    [](const auto& info) { return std::string(info.param.name); });

// The first request stays pending because the peer has not answered, so every later request and
// Begin is refused and IsBusy reports 1.
TEST_F(PeerTest, RequestWhilePendingChangesNothing) {
    startWorker();
    const DataBlock first = block('I', 5, 1, {500});
    DataBlock second = block('A', 9, 1, {1});
    ASSERT_EQ(_DXLNKSndOneReq(&first), 1);
    EXPECT_EQ(_DXLNKSndOneReq(&second), 0);
    EXPECT_EQ(_DXLNKSndPacketReq(&second), 0);
    EXPECT_EQ(_DXLNKVersionReq(), 0);
    EXPECT_EQ(_DXLNKProtocolBegin(), 0);
    EXPECT_EQ(_DXLNKIsProtocolBusy(), 1);

    // Command 'I', index character '5' and the value 500 as the four hex digits 01F4.
    EXPECT_EQ(peer.receive(), bytes("02 31 49 35 '01F4' 03 38 3F"));
    peer.writeMaster({ACK});
    ASSERT_TRUE(finished());
    const Lines log = capturedLines();
    // Only the accepted request logs a DXIF line; the refused ones write nothing.
    EXPECT_EQ(std::count_if(log.begin(), log.end(),
                            [](const std::string& l) { return l.starts_with("DXIF:"); }),
              1);
    ASSERT_EQ(window.accepted().size(), 1u);
    EXPECT_EQ(window.accepted()[0].wParam, protocol::ReqSndOne);
}

// In a packet each value goes as two hex digits, so 0x108 appears as "08" in the expected frame
// below.
std::uint8_t packetOfEight() {
    const DataBlock b = block('B', 1, 8, {1, 2, 3, 4, 5, 6, 7, 0x108});
    return _DXLNKSndPacketReq(&b);
}

// Count 9 with eight values given is refused before anything is logged or sent; null blocks are
// refused the same way, and the server is left idle.
TEST_F(PeerTest, PacketOfMoreThanEightValuesIsRefused) {
    startWorker();
    const DataBlock nine = block('U', 1, 9, {1, 2, 3, 4, 5, 6, 7, 8});
    EXPECT_EQ(_DXLNKSndPacketReq(&nine), 0);
    EXPECT_EQ(_DXLNKSndOneReq(nullptr), 0);
    EXPECT_EQ(_DXLNKSndPacketReq(nullptr), 0);
    EXPECT_EQ(capturedLines(), Lines{});
    EXPECT_EQ(_DXLNKIsProtocolBusy(), 0);
    EXPECT_EQ(peer.receive(200ms), Bytes{});

    EXPECT_EQ(request(packetOfEight), frame("B18"
                                            "0102030405060708"));
}

// A second pseudo-terminal serves port 2; the settings are taken while the worker sleeps but sent
// nowhere until the next request.
TEST_F(PeerTest, ComParamsWhileAsleepMoveTheNextRequestToTheNewPort) {
    PtyLink second(dir.path(), 2);
    startWorker();
    EXPECT_EQ(_DXLNKSetComParams(2, 19200, 0, 8, 0), 1);
    EXPECT_EQ(peer.receive(200ms), Bytes{});

    ASSERT_EQ(_DXLNKEnq5Req(), 1);
    // ENQ with the address character: the request goes to the new port only.
    EXPECT_EQ(second.receive(), bytes("05 31"));
    second.writeMaster({ACK});
    ASSERT_TRUE(finished());

    EXPECT_EQ(peer.receive(200ms), Bytes{});
    const Lines log = capturedLines();
    ASSERT_GE(log.size(), 5u);
    // The new port's line is written after the request's DXIF line and before the wait starts.
    EXPECT_EQ(Lines(log.begin(), log.begin() + 5),
              (Lines{"DXLNKSetComParams", "DXIF:DXLNKEnq5Req",
                     "Port:[2] Baud:[19200] Par:[0] Bits:[8] Stop:[0]", "TProtocol:Wait start",
                     "TProtocol:Tx"}));
    const std::uint8_t probe = 0x55;
    // Writing to port 1 fails once the worker has moved to port 2.
    EXPECT_EQ(_ComWriteStr(1, &probe, 1), 0) << "the old port is closed";
}

// The address given to SetConfig, the frame it must produce and the first lines of the log.
struct AddressCase {
    const char* name;
    std::uint8_t address;
    const char* frame;
    Lines log;
};

class AddressChange : public PeerTest, public ::testing::WithParamInterface<AddressCase> {};

// The address character is 0x30 plus the address: 1 gives 0x31 and 10 gives 0x3A; a PAddr line is
// written only when the address changes.
TEST_P(AddressChange, IsLoggedOnlyWhenItDiffers) {
    const AddressCase& c = GetParam();
    startWorker();
    _DXLNKSetConfig(c.address);
    EXPECT_EQ(request(_DXLNKEnq5Req), bytes(c.frame));
    peer.writeMaster({ACK});
    ASSERT_TRUE(finished());
    const Lines log = capturedLines();
    ASSERT_GE(log.size(), c.log.size());
    EXPECT_EQ(Lines(log.begin(), log.begin() + c.log.size()), c.log);
}

INSTANTIATE_TEST_SUITE_P(
    DxLnk, AddressChange,
    ::testing::Values(
        AddressCase{
            "Same", 1, "05 31", {"DXLNKSetConfig", "DXIF:DXLNKEnq5Req", "TProtocol:Wait start"}},
        AddressCase{"Ten",
                    10,
                    "05 3A",
                    {"DXLNKSetConfig", "DXIF:DXLNKEnq5Req", "PAddr:[10]", "TProtocol:Wait start"}}),
    [](const auto& info) { return std::string(info.param.name); });

// A request that every attempt ignores leaves error 5 and its text in the status block.
TEST_F(PeerTest, ResetClearsAllOfTheStatusBlock) {
    startWorker();
    ignoreEveryAttempt(request(_DXLNKEnq5Req));
    const DLLStat failed = statNow();
    ASSERT_EQ(failed.LastError, 5);
    ASSERT_STREQ(failed.ErrorText, "COMMAND IGNORED BY TARGET");

    clearCapturedLines();
    // The reset is only recorded here; the log shows the worker applying it ("Reset stat") once
    // Begin wakes it.
    _DXLNKResetDLLStat();
    ASSERT_EQ(_DXLNKProtocolBegin(), 1);
    ASSERT_TRUE(settled());
    const DLLStat cleared = statNow();
    const auto* raw = reinterpret_cast<const unsigned char*>(&cleared);
    // The cleared block must hold exactly 324 zero bytes, error text included.
    EXPECT_EQ(std::count(raw, raw + sizeof cleared, 0), 324);
    EXPECT_EQ(capturedLines(), (Lines{"DXLNKResetDLLStat", "DXLNKProtocolBegin", "Reset stat",
                                      "TProtocol:Wait start", "TProtocol:Suspend"}));
}

TEST_F(PeerTest, FailedRequestKeepsThePreviousAnswer) {
    startWorker();
    request(_DXLNKEnq5Req);
    // Command 'S', index 1, count 2, then the values 0x1234 and 0xABCD.
    peer.writeMaster(frame("S12"
                           "1234ABCD"));
    ASSERT_TRUE(finished());
    EXPECT_EQ(peer.receive(), Bytes{ACK});
    const DataBlock good = answerNow();
    ASSERT_EQ(good.Value[1], 0xABCD);
    // takeResult() comes before the next request is made.
    takeResult();

    ignoreEveryAttempt(request(_DXLNKForceReq));
    const DataBlock after = answerNow();
    // The failed Force request leaves the earlier answer byte for byte and only sets LastError to
    // 5.
    EXPECT_EQ(std::memcmp(&after, &good, sizeof good), 0);
    EXPECT_EQ(statNow().LastError, 5);
}

TEST_F(PeerTest, AnswerLongerThanTheBufferFailsAsBadChecksumAndIsRetried) {
    startWorker();
    request(_DXLNKEnq5Req);
    // Body of 142 characters, so the frame is 1 + 1 + 142 + 1 + 2 = 147 bytes, more than the
    // receive buffer.
    const Bytes tooLong = frame("S1" + std::string(140, '0'));
    peer.writeMaster(tooLong);
    // A bad answer is answered by sending the request again, here ENQ and address.
    EXPECT_EQ(peer.receive(), bytes("05 31")) << "retried";
    peer.writeMaster({ACK});
    ASSERT_TRUE(finished());

    const DLLStat s = statNow();
    EXPECT_EQ(s.LastError, 0);
    EXPECT_EQ(s.Retries, 1u);
    EXPECT_EQ(s.GoodAnswers, 0u);
    const Lines log = capturedLines();
    const auto bad = std::find(log.begin(), log.end(), "TProtocol:Retry");
    ASSERT_GE(bad - log.begin(), 2);
    // A bad frame's trace carries "[BAD] " before the label and still shows 40 bytes: the four
    // leading bytes and 36 of the zeros.
    std::string shown = "Protocol:[BAD] Rx:02 31 53 31 ";
    for (int i = 0; i < 36; ++i)
        shown += "30 ";
    EXPECT_EQ(*(bad - 2), "Frame Len: 147 " + std::to_string(shown.size()));
    EXPECT_EQ(*(bad - 1), shown);
}

TEST_F(PeerTest, TraceOfALongAnswerShowsItsFirstFortyBytes) {
    startWorker();
    request(_DXLNKEnq5Req);
    // Ten four-digit values, more than the block's eight; the count character ':' stands before
    // them.
    const std::string values = "0001000200030004000500060007000800090010";
    peer.writeMaster(frame("S1:" + values));
    ASSERT_TRUE(finished());
    EXPECT_EQ(statNow().LastError, 0);
    EXPECT_EQ(answerNow().Count, 8) << "cut to the eight values the block holds";

    const Lines log = capturedLines();
    const auto end = std::find(log.begin(), log.end(), "TProtocol:End");
    ASSERT_LE(end - log.begin() + 3, static_cast<long>(log.size()));
    const Bytes sent = frame("S1:" + values);
    std::string shown = "Protocol:Rx:";
    char hex[4];
    // The same 40-byte cut as the server's trace, built by hand from the sent frame.
    for (int i = 0; i < 40; ++i) {
        std::snprintf(hex, sizeof hex, "%02X ", sent[i]);
        shown += hex;
    }
    // 48 bytes: STX, address, the 43-character body, ETX and two checksum characters; 12 + 40 × 3
    // = 132.
    EXPECT_EQ(*(end + 1), "Frame Len: 48 132");
    EXPECT_EQ(*(end + 2), shown);
}

TEST_F(PeerTest, RefusedCompletionMessageIsPostedAgainUntilTaken) {
    startWorker();
    // The first three posts are refused, so the fourth is the one accepted, and the worker must
    // keep posting until then.
    window.refuse(3);
    request(_DXLNKForce1Req);
    peer.writeMaster({ACK});
    ASSERT_TRUE(waitUntil([this] { return !window.accepted().empty(); }, 2000ms));
    EXPECT_EQ(window.attempts(), 4);
    ASSERT_EQ(window.accepted().size(), 1u);
    const auto post = window.accepted()[0];
    // The message is MsgRequestDone with the request's code and an lParam of 0.
    EXPECT_EQ(post.msg, MsgRequestDone);
    EXPECT_EQ(post.wParam, protocol::ReqForce1);
    EXPECT_EQ(post.lParam, 0);
}

TEST_F(PeerTest, WindowThatNeverTakesTheMessageDoesNotHoldUpDestroy) {
    startWorker();
    // Every post is refused; three attempts show the worker retrying the message.
    window.refuse(RefuseAll);
    request(_DXLNKForce1Req);
    peer.writeMaster({ACK});
    ASSERT_TRUE(waitUntil([this] { return window.attempts() >= 3; }, 2000ms));
    // Done is already 1 while the message is still refused.
    EXPECT_EQ(protocol::loadDone(*_DXLNKGetDLLStatPtr()), 1) << "the result is final when told";

    clearCapturedLines();
    EXPECT_EQ(_DXLNKProtocolDestroy(), 1);
    // Destroy is not held up by the pending message: only its own line and the terminate line
    // appear.
    EXPECT_EQ(capturedLines(), (Lines{"DXLNKProtocolDestroy", "TProtocol:Protocol on terminate"}))
        << "the message is given up";
}

// The completion is told once the result is final and the server takes the
// next request: the client that hears of it never finds Done still 0 or its
// next request refused.
TEST_F(PeerTest, TheCompletionFindsTheResultFinalAndTheNextRequestAccepted) {
    startWorker();
    // Twenty rounds give a race between the message and the result's final state a chance to show.
    for (int round = 0; round < 20; ++round) {
        // The count before the request, so the wait below ends on this round's message.
        const std::size_t told = window.accepted().size();
        request(_DXLNKForce1Req);
        peer.writeMaster({ACK});
        ASSERT_TRUE(waitUntil([&] { return window.accepted().size() > told; }, 2000ms));
        EXPECT_EQ(protocol::loadDone(*_DXLNKGetDLLStatPtr()), 1) << "round " << round;
        EXPECT_EQ(_DXLNKIsProtocolBusy(), 0) << "round " << round;
        // Done is set back to 0 so the next round's check shows that round's result, not this
        // one's.
        protocol::storeDone(*_DXLNKGetDLLStatPtr(), 0);
    }
}

TEST_F(PeerTest, ANewRequestEndsTheTellingOfOneThatNoWindowTakes) {
    startWorker();
    // The first request's completion is never taken, so the worker is still trying to post it when
    // the second request arrives.
    window.refuse(RefuseAll);
    request(_DXLNKForce1Req);
    peer.writeMaster({ACK});
    ASSERT_TRUE(waitUntil([this] { return window.attempts() >= 3; }, 2000ms));
    request(_DXLNKForce1Req);
    peer.writeMaster({ACK});
    EXPECT_TRUE(waitUntil(
        [] {
            // OkRequests reaching 2 shows the second request ran, which it could not while the
            // first one's telling blocked the worker.
            return protocol::loadDone(*_DXLNKGetDLLStatPtr()) == 1 &&
                   _DXLNKGetDLLStatPtr()->OkRequests == 2;
        },
        2000ms))
        << "the second request ran";
}

TEST_F(PeerTest, EndWhileAsleepLeavesTheWorkerForDestroy) {
    startWorker();
    // End on a sleeping worker logs only its name; the worker and the status block stay until
    // Destroy.
    EXPECT_EQ(_DXLNKProtocolEnd(), 1);
    EXPECT_EQ(capturedLines(), Lines{"DXLNKProtocolEnd"});
    EXPECT_EQ(_DXLNKIsProtocolBusy(), 0) << "still asleep, still there";
    EXPECT_NE(_DXLNKGetDLLStatPtr(), nullptr);

    EXPECT_EQ(_DXLNKProtocolDestroy(), 1);
    EXPECT_EQ(capturedLines(), (Lines{"DXLNKProtocolEnd", "DXLNKProtocolDestroy",
                                      "TProtocol:Protocol on terminate"}));
    // After Destroy the status block pointer is null and a second Destroy is refused.
    EXPECT_EQ(_DXLNKGetDLLStatPtr(), nullptr);
    EXPECT_EQ(_DXLNKProtocolDestroy(), 0);
}

TEST_F(PeerTest, EndWhileAwakeAbandonsTheRequest) {
    startWorker();
    request(_DXLNKEnq5Req);
    // End during a pending request terminates the worker at once: no End line and no completion.
    EXPECT_EQ(_DXLNKProtocolEnd(), 1);
    const Lines log = capturedLines();
    ASSERT_FALSE(log.empty());
    EXPECT_EQ(log.back(), "TProtocol:Protocol on terminate");
    EXPECT_EQ(std::count(log.begin(), log.end(), "TProtocol:End"), 0);
    EXPECT_TRUE(window.accepted().empty());
    // The abandoned request keeps the server busy and refuses new requests until Destroy.
    EXPECT_EQ(_DXLNKIsProtocolBusy(), 1);
    EXPECT_EQ(_DXLNKEnq5Req(), 0);

    clearCapturedLines();
    EXPECT_EQ(_DXLNKProtocolDestroy(), 1);
    // Destroy logs no terminate line here: the worker has already logged it.
    EXPECT_EQ(capturedLines(), Lines{"DXLNKProtocolDestroy"});
}

// An ordinary user's program that ends leaves the port free for the next
// one: the worker closes it, and its exclusive mark with it, although another
// process (here the test, in the field a simulator or a terminal) keeps the
// device open. Root is not stopped by the mark, so the programs run as nobody.
TEST_F(PeerTest, APortIsFreeForTheNextProgramOfAnOrdinaryUser) {
    // Both root and setpriv are needed; otherwise the test is skipped rather than failed.
    if (::geteuid() != 0 || ::access("/usr/bin/setpriv", X_OK) != 0)
        GTEST_SKIP() << "needs root and setpriv to run the programs as another user";
    // The directory and the device must be reachable by uid and gid 65534, the account the
    // programs run as.
    ASSERT_EQ(::chmod(dir.path().c_str(), 0755), 0);
    ASSERT_EQ(::chown(peer.slaveName().c_str(), 65534, 65534), 0);
    const std::string command = "/usr/bin/setpriv --reuid=65534 --regid=65534 --clear-groups " +
                                kvr::executableDirectory() + "dxlnk_probe";
    // The second start exits 0 only if the first one's exit left the port free while the test
    // still holds the device open.
    for (int start = 1; start <= 2; ++start)
        EXPECT_EQ(std::system(command.c_str()), 0) << "start " << start;
}

// A request with its own controller, one try and a short time-out: what a
// scan of the bus sends. The configured address is not touched.
protocol::AddressedRequest versionTo(std::uint8_t address, std::uint16_t timeoutMs) {
    // Value-initialised, so every field not set below is zero.
    protocol::AddressedRequest order{};
    order.Code = protocol::ReqVersion;
    order.Address = address;
    // One try, the address checked in the answer, and the request's own time-out in milliseconds.
    order.Tries = 1;
    order.CheckAddress = 1;
    order.TimeoutMs = timeoutMs;
    return order;
}

std::uint8_t sendVersionTo17() {
    // Built once; every call sends Version to address 17 with a 150 ms time-out.
    static const protocol::AddressedRequest order = versionTo(17, 150);
    return _DXLNKSendReq(&order);
}

// No answer is written, so the request must time out after one frame, between its 150 ms and well
// under the server's one-second deadline.
TEST_F(PeerTest, ARequestOfItsOwnGoesToItsAddressOnceWithItsTimeOut) {
    startWorker();
    const auto sent = std::chrono::steady_clock::now();
    EXPECT_EQ(request(sendVersionTo17), frame("?", 17));
    ASSERT_TRUE(finished());
    const auto took = std::chrono::steady_clock::now() - sent;
    const DLLStat s = statNow();
    EXPECT_EQ(s.LastError, protocol::ErrTimeoutAnswer);
    EXPECT_EQ(s.TxFrames, 1u);
    EXPECT_GE(took, 150ms);
    EXPECT_LT(took, 900ms) << "the request's time-out, not the server's second";
    takeResult();
    // The configured address stays 1 after the addressed request.
    EXPECT_EQ(request(_DXLNKVersionReq), frame("?", 1)) << "the configured address stays";
}

// On a bus, the answer of the controller asked before may come late, just
// after the next request went out: it is another address's, dropped, and the
// request takes its own answer that follows.
TEST_F(PeerTest, AnAnswerOfAnotherAddressIsDroppedAndTheRequestWaitsForItsOwn) {
    startWorker();
    EXPECT_EQ(request(sendVersionTo17), frame("?", 17));
    // The frame of address 3 (address character 0x33) comes first in the same write, followed by
    // the answer of address 17.
    Bytes both = frame("V12A3451", 3);
    const Bytes own = frame("V99A3451", 17);
    both.insert(both.end(), own.begin(), own.end());
    peer.writeMaster(both);
    ASSERT_TRUE(finished());
    EXPECT_EQ(statNow().LastError, 0);
    // "V99A3451" gives 9 as the first value, so it is the second frame that was decoded.
    EXPECT_EQ(answerNow().Value[0], 9) << "the answer of address 17";
    const Lines log = capturedLines();
    EXPECT_NE(std::find_if(log.begin(), log.end(),
                           [](const std::string& l) {
                               return l.starts_with("Protocol:[OTHER ADDRESS] Rx:02 33 ");
                           }),
              log.end());
}

// Bytes that came after their request's time-out are dropped before the next
// frame goes out and counted in the log, never decoded as its answer.
TEST_F(PeerTest, BytesLeftFromAnEarlierRequestAreDroppedAndCounted) {
    startWorker();
    EXPECT_EQ(request(sendVersionTo17), frame("?", 17));
    ASSERT_TRUE(finished());
    takeResult();
    // frame("V12A3451", 17) is 1 + 1 + 8 + 1 + 2 = 13 bytes, the count the log must show.
    peer.writeMaster(frame("V12A3451", 17)); // too late
    std::this_thread::sleep_for(100ms);
    clearCapturedLines();
    EXPECT_EQ(request(sendVersionTo17), frame("?", 17));
    ASSERT_TRUE(finished());
    EXPECT_EQ(statNow().LastError, protocol::ErrTimeoutAnswer);
    const Lines log = capturedLines();
    // The 13 bytes are dropped once, before the second request's frame, and that request still
    // times out.
    EXPECT_EQ(std::count(log.begin(), log.end(), "TProtocol:LATE BYTES DROPPED 13"), 1);
}

// A gateway of the test's own on the loopback with the Com Port Control
// option, on a slow network: each setting is acknowledged only after ackDelay,
// and the first data that comes is answered with `answer` after answerDelay.
class SlowGateway {
  public:
    // Binds the loopback with port 0 left by the zeroed address, so the kernel picks a free port,
    // which getsockname then reads back.
    SlowGateway(std::chrono::milliseconds ackDelay, Bytes answer,
                std::chrono::milliseconds answerDelay)
        : listener_(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0)) {
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        ::bind(listener_, reinterpret_cast<sockaddr*>(&a), sizeof a);
        ::listen(listener_, 1);
        socklen_t size = sizeof a;
        ::getsockname(listener_, reinterpret_cast<sockaddr*>(&a), &size);
        port_ = ntohs(a.sin_port);
        // The lambda holds its own copies of the delays and the answer for as long as the thread
        // runs.
        thread_ = std::thread([=, this] { serve(ackDelay, answer, answerDelay); });
    }
    // serve() notices stop_ within the 50 ms poll period of waitIn(), so the join ends shortly
    // after.
    ~SlowGateway() {
        stop_ = true;
        thread_.join();
        ::close(listener_);
    }
    int port() const { return port_; }

  private:
    // Telnet IAC, SB, SE and DO, and the Com Port Control option 44 of RFC 2217.
    static constexpr std::uint8_t Iac = 255, Sb = 250, Se = 240, Do = 253, ComPort = 44;

    // Polls in 50 ms steps so that the destructor's stop_ ends the wait; returns false only on
    // stop.
    bool waitIn(int fd) const {
        while (!stop_) {
            pollfd p{fd, POLLIN, 0};
            if (::poll(&p, 1, 50) > 0) return true;
        }
        return false;
    }

    void serve(std::chrono::milliseconds ackDelay, const Bytes& answer,
               std::chrono::milliseconds answerDelay) {
        // Each accepted connection is served until it closes, then the next one is awaited.
        while (waitIn(listener_)) // one connection after the other (a reopen)
            talk(::accept4(listener_, nullptr, nullptr, SOCK_CLOEXEC), ackDelay, answer,
                 answerDelay);
    }

    void talk(int fd, std::chrono::milliseconds ackDelay, const Bytes& answer,
              std::chrono::milliseconds answerDelay) {
        // Opens by asking the client to use the Com Port Control option.
        const std::uint8_t hello[] = {Iac, Do, ComPort};
        ::send(fd, hello, sizeof hello, MSG_NOSIGNAL);
        bool answered = false;
        while (waitIn(fd)) {
            std::uint8_t in[512];
            const ssize_t n = ::recv(fd, in, sizeof in, 0);
            if (n <= 0) break;
            bool data = false;
            for (ssize_t i = 0; i < n; ++i) {
                if (in[i] != Iac) {
                    data = true;
                    continue;
                }
                // A subnegotiation is copied up to IAC SE; reply[2] is the option and reply[3] the
                // command.
                if (i + 1 < n && in[i + 1] == Sb) { // IAC SB 44 command value IAC SE
                    Bytes reply{Iac, Sb};
                    for (i += 2; i + 1 < n && !(in[i] == Iac && in[i + 1] == Se); ++i)
                        reply.push_back(in[i]);
                    // Moves i onto SE so the loop's ++i steps past the subnegotiation.
                    ++i;
                    // Fewer than four bytes carry no command, and command 5 gets no reply.
                    if (reply.size() < 4 || reply[3] == 5) continue; // no answer to DTR/RTS
                    // Each reply repeats the command plus 100 with its value, after ackDelay: a
                    // command 1 comes back as 101.
                    reply[3] = static_cast<std::uint8_t>(reply[3] + 100);
                    reply.insert(reply.end(), {Iac, Se});
                    std::this_thread::sleep_for(ackDelay);
                    ::send(fd, reply.data(), reply.size(), MSG_NOSIGNAL);
                } else {
                    // Skips the verb and option of a three-byte negotiation.
                    i += 2; // IAC WILL/DO ... option
                }
            }
            // Only the first chunk holding data is answered, and only once per connection, after
            // answerDelay.
            if (data && !answered) {
                answered = true;
                std::this_thread::sleep_for(answerDelay);
                ::send(fd, answer.data(), answer.size(), MSG_NOSIGNAL);
            }
        }
        ::close(fd);
    }

    int listener_;
    int port_ = 0;
    // Atomic because the test thread sets it while the serving thread reads it.
    std::atomic<bool> stop_{false};
    std::thread thread_;
};

// The short time-out of a scan counts the line's time; through a gateway the
// server adds the network's round trip (measured from the gateway's
// acknowledges), so that an answer the network holds up is still taken.
TEST_F(DxLnkClient, AShortTimeOutThroughAGatewayWaitsTheNetworksRoundTripToo) {
    // Settings are acknowledged after 150 ms; the answer to the first data comes 190 ms after it
    // arrives.
    SlowGateway gateway(150ms, frame("V12A3451", 17), 190ms);
    ::symlink(("rfc2217://127.0.0.1:" + std::to_string(gateway.port())).c_str(),
              (dir.path() + "/COM1").c_str());
    startWorker();
    ComLineState line{};
    // Waits for line state 1; the round trip measured from the 150 ms acknowledgements must lie
    // between 150 ms and 1 s.
    ASSERT_TRUE(waitUntil([&] { return _ComGetLineState(1, &line) && line.State == 1; }, 5000ms));
    EXPECT_GE(line.RoundTripUs, 150000);
    EXPECT_LT(line.RoundTripUs, 1000000);
    // Its 100 ms time-out plus the round trip of at least 150 ms gives 250 ms or more, enough for
    // the answer that comes after 190.
    static const protocol::AddressedRequest order = versionTo(17, 100);
    // Retried until the server takes the request.
    ASSERT_TRUE(waitUntil([] { return _DXLNKSendReq(&order) == 1; }, 2000ms));
    ASSERT_TRUE(finished());
    EXPECT_EQ(statNow().LastError, 0) << "100 ms of the line and 150 of the network";
    EXPECT_EQ(answerNow().Value[0], 1);
}

TEST_F(PeerTest, AAddressedRequestIsRefusedWithoutACodeOfARequest) {
    startWorker();
    protocol::AddressedRequest order = versionTo(3, 100);
    // Codes 0 and 9 are both refused, as is a null order.
    for (std::uint8_t code : {0, 9}) {
        order.Code = code;
        EXPECT_EQ(_DXLNKSendReq(&order), 0) << int(code);
    }
    EXPECT_EQ(_DXLNKSendReq(nullptr), 0);
}

} // namespace
} // namespace kvr::test
