// The scan of the bus: address lists as the command line gives them, the
// answer time-out from the line's settings, and the scan's steps against a
// server that the test answers.
#include "fake_server.h"
#include "kvr/app/core/busscan.h"

#include <gtest/gtest.h>
#include <optional>
#include <utility>

using namespace kvr::app;
using kvr::protocol::DataBlock;
using kvr::test::ack;
using kvr::test::nothing;
using kvr::test::reply;
using kvr::test::versionAnswer;

namespace {

struct ListCase {
    const char* text;
    bool allowList;
    std::vector<int> addresses;
    const char* error;
};

TEST(AddressList, TakesRangesAndListsAndNamesWhatIsWrong) {
    const ListCase cases[] = {
        {"3", false, {3}, ""},
        {"1-4", false, {1, 2, 3, 4}, ""},
        {"0-0", false, {0}, ""},
        {"205-207", false, {205, 206, 207}, ""},
        {"1,4,7-9", true, {1, 4, 7, 8, 9}, ""},
        {"4,1-4", true, {4, 1, 2, 3}, ""},
        {"1,4", false, {}, "LIST"},
        {"208", false, {}, "RANGE"},
        {"1-300", false, {}, "RANGE"},
        {"9-3", false, {}, "REVERSED"},
        {"x", false, {}, "TEXT"},
        {"1-", false, {}, "TEXT"},
        {"-3", false, {}, "TEXT"},
        {"1,,2", true, {}, "TEXT"},
        {"1, 2", true, {}, "TEXT"},
        {"0x10", false, {}, "TEXT"},
        {"", false, {}, "EMPTY"},
    };
    for (const ListCase& c : cases) {
        const AddressList list = parseAddresses(c.text, c.allowList, false);
        EXPECT_EQ(list.error, c.error) << c.text;
        EXPECT_EQ(list.addresses, c.addresses) << c.text;
    }
    const AddressList all = parseAddresses("", false, true);
    ASSERT_EQ(all.addresses.size(), 208u);
    EXPECT_EQ(all.addresses.back(), 207);
}

TEST(ScanTimeout, IsTheVersionAnswersWireTimeAndATurnaround) {
    // 13 bytes of 12 bits (start, 8 data, parity, 2 stop) at 9600 baud: 17 ms.
    EXPECT_EQ(scanTimeoutMs(9600, 2, 8, 2), 17u + ScanTurnaroundMs);
    EXPECT_EQ(scanTimeoutMs(1200, 0, 8, 0), 109u + ScanTurnaroundMs);
    EXPECT_EQ(scanTimeoutMs(57600, 0, 8, 0), 3u + ScanTurnaroundMs);
}

TEST(ScanLine, ShowsTheVersionAsThePanelDoes) {
    const ScanFound found{17, reply(2, 'V', 0, 7, {104, 23, 'A', 3, 12, 10, 17})};
    EXPECT_EQ(scanLine(found), "17|104|2.3|1.2|1.0|A");
    const ScanFound odd{0, reply(2, 'V', 0, 7, {205, 0, 7, 0, 131, 2550, 0})};
    EXPECT_EQ(scanLine(odd), "0|205|0.0|13.1|255.0|?");
}

class BusScanTest : public ::testing::Test {
  protected:
    // A scan whose results come straight back to it, as its owner brings
    // them to its thread.
    std::unique_ptr<TBusScan> makeScan(std::vector<int> addresses, std::uint32_t timeoutMs) {
        auto scan = std::make_unique<TBusScan>(server, std::move(addresses), timeoutMs,
                                               [this](const kvr::protocol::Result& result) {
                                                   ASSERT_TRUE(taking);
                                                   taking->take(result);
                                               });
        taking = scan.get();
        return scan;
    }
    // Runs the scan, ending each request with what answer() gives for its
    // address and try; a refused request is sent again.
    void run(TBusScan& scan, const std::function<std::uint16_t(int address, int attempt)>& answer) {
        std::map<int, int> attempts;
        for (int turn = 0; turn < 1000 && !scan.finished(); ++turn) {
            if (!server.busy()) {
                scan.sendNext();
                continue;
            }
            const int address = scan.current();
            const std::uint16_t error = answer(address, ++attempts[address]);
            server.complete(error, versionAnswer(address));
        }
        ASSERT_TRUE(scan.finished());
    }

    std::vector<int> foundAddresses(const TBusScan& scan) const {
        std::vector<int> addresses;
        for (const ScanFound& f : scan.found())
            addresses.push_back(f.address);
        return addresses;
    }

    kvr::test::FakeServer server;
    TBusScan* taking = nullptr;
};

TEST_F(BusScanTest, AsksEachAddressOnceWithOneTryAndItsTimeOut) {
    auto scan = makeScan({3, 4, 5}, 97);
    run(*scan, [](int address, int) { return address == 4 ? 0 : 2; });
    EXPECT_EQ(server.issued,
              (std::vector<std::string>{"R1 @3 tries 1 check 1 97ms", "R1 @4 tries 1 check 1 97ms",
                                        "R1 @5 tries 1 check 1 97ms"}));
    EXPECT_EQ(foundAddresses(*scan), std::vector<int>{4});
}

// A garbled answer means a controller is there: it gets one more try.
TEST_F(BusScanTest, AGarbledAnswerGetsASecondTryAndNoMore) {
    auto scan = makeScan({1, 2, 3}, 50);
    run(*scan, [](int address, int attempt) -> std::uint16_t {
        if (address == 1) return attempt == 1 ? kvr::protocol::ErrBadChecksum : 0;
        if (address == 2) return kvr::protocol::ErrTimeoutChar;
        return 0;
    });
    EXPECT_EQ(server.issued.size(), 5u);
    EXPECT_EQ(foundAddresses(*scan), (std::vector<int>{1, 3}));
}

TEST_F(BusScanTest, ARefusedRequestIsSentAgainForTheSameAddress) {
    auto scan = makeScan({7}, 50);
    server.refusals = 3;
    run(*scan, [](int, int) { return 0; });
    EXPECT_EQ(server.refused, 3);
    EXPECT_EQ(foundAddresses(*scan), std::vector<int>{7});
}

// CANCEL: the request on the line is waited for (and a controller it finds
// kept); a request the server has not taken yet is dropped at once.
TEST_F(BusScanTest, ACancelEndsTheScanOnceTheRequestOnTheLineHasEnded) {
    auto scan = makeScan({3, 4, 5}, 50);
    scan->sendNext();
    ASSERT_EQ(server.issued.size(), 1u);
    scan->cancel();
    EXPECT_FALSE(scan->finished());
    scan->sendNext();
    EXPECT_FALSE(scan->finished()) << "its answer has not come";
    server.complete(0, versionAnswer(3));
    EXPECT_TRUE(scan->finished());
    EXPECT_EQ(foundAddresses(*scan), std::vector<int>{3});
    EXPECT_EQ(server.issued.size(), 1u);
    EXPECT_FALSE(server.busy()) << "its result taken";
    EXPECT_EQ(scan->done(), 1u);
    EXPECT_EQ(scan->timeLeftMs(), 0u);

    auto refused = makeScan({7, 8}, 50);
    server.refusals = 1;
    refused->sendNext();
    refused->cancel();
    EXPECT_TRUE(refused->finished());
    EXPECT_EQ(refused->done(), 0u);
    refused->sendNext();
    EXPECT_EQ(server.issued.size(), 1u) << "nothing sent after the cancel";
}

// What one address answers in a scan, try by try, and what the scan makes
// of it: a controller only from a version answer with its data; noise (a
// lone NUL or ACK, a garbled frame) earns a second try and is counted, as
// are the data answers of other addresses that came while it waited.
struct Outcome {
    std::uint16_t error = 0;
    DataBlock answer{};
    std::uint32_t otherAnswers = 0; // data answers of other addresses meanwhile
};
struct DropCase {
    const char* name;
    std::vector<Outcome> tries;
    bool found;
    ScanDropped dropped;
};
void PrintTo(const DropCase& c, std::ostream* os) {
    *os << c.name;
}

class ScanDrops : public BusScanTest, public ::testing::WithParamInterface<DropCase> {};

// Address 8, silent, is asked first: its result gives the count of good
// answers to start from.
TEST_P(ScanDrops, OnlyAVersionWithItsDataIsAController) {
    const DropCase& c = GetParam();
    auto scan = makeScan({8, 9}, 50);
    scan->sendNext();
    std::size_t attempt = 0;
    for (int turn = 0; turn < 20 && !scan->finished(); ++turn) {
        ASSERT_TRUE(server.busy());
        if (scan->current() == 8) {
            server.complete(kvr::protocol::ErrTimeoutAnswer);
            continue;
        }
        ASSERT_LT(attempt, c.tries.size()) << "asked more often than expected";
        const Outcome& o = c.tries[attempt++];
        server.complete(o.error, o.answer,
                        static_cast<int>(o.otherAnswers) +
                            (o.error == 0 && o.answer.Ctrl == 2 ? 1 : 0));
    }
    ASSERT_TRUE(scan->finished());
    EXPECT_EQ(attempt, c.tries.size());
    EXPECT_EQ(foundAddresses(*scan), c.found ? std::vector<int>{9} : std::vector<int>{});
    EXPECT_EQ(scan->dropped().late, c.dropped.late);
    EXPECT_EQ(scan->dropped().garbled, c.dropped.garbled);
    EXPECT_EQ(scan->dropped().withoutData, c.dropped.withoutData);
    EXPECT_FALSE(scan->portFailed());
}

using kvr::protocol::ErrBadChecksum;
using kvr::protocol::ErrTimeoutAnswer;
INSTANTIATE_TEST_SUITE_P(
    Answers, ScanDrops,
    ::testing::Values(
        DropCase{"Version", {{0, versionAnswer(9)}}, true, {}},
        DropCase{"LoneNulTwice", {{0, nothing()}, {0, nothing()}}, false, {0, 0, 2}},
        DropCase{"NulThenVersion", {{0, nothing()}, {0, versionAnswer(9)}}, true, {0, 0, 1}},
        DropCase{"AckIsNoVersion", {{0, ack()}, {ErrTimeoutAnswer}}, false, {0, 0, 1}},
        DropCase{"OtherDataIsNoVersion",
                 {{0, reply(2, 'U', 1, 1, {5})}, {ErrTimeoutAnswer}},
                 false,
                 {0, 0, 1}},
        DropCase{"GarbledThenNul", {{ErrBadChecksum}, {0, nothing()}}, false, {0, 1, 1}},
        DropCase{"LateAnswersBeforeItsOwn", {{0, versionAnswer(9), 2}}, true, {2, 0, 0}},
        DropCase{"LateAnswerThenSilence", {{ErrTimeoutAnswer, {}, 1}}, false, {1, 0, 0}}),
    [](const auto& info) { return std::string(info.param.name); });

// A flooded line ends each try long before its time-out: the next address
// waits for it instead of going into the noise at once.
TEST_F(BusScanTest, AFloodedTryHoldsTheNextAddressForTheTimeOut) {
    auto scan = makeScan({5, 6}, 97);
    scan->sendNext();
    server.complete(kvr::protocol::ErrFlooded);
    EXPECT_EQ(scan->pause(), 97u);
    EXPECT_FALSE(server.busy()) << "nothing sent yet";
    EXPECT_TRUE(scan->sendNext());
    EXPECT_EQ(server.requests.back().address, 6);
    EXPECT_EQ(scan->pause(), 0u);
    server.complete(kvr::protocol::ErrFlooded);
    EXPECT_EQ(scan->pause(), 0u) << "no pause after the last address";
    EXPECT_TRUE(scan->finished());
}

// A port that cannot be used ends the scan at the address that found it so:
// the rest of the bus is not asked over a line that leads nowhere.
TEST_F(BusScanTest, APortThatCannotBeUsedEndsTheScan) {
    auto scan = makeScan({1, 2, 3}, 50);
    server.line.TryCause = 3;
    run(*scan, [](int address, int) -> std::uint16_t {
        return address == 2 ? kvr::protocol::ErrPortUnusable : 0;
    });
    EXPECT_TRUE(scan->portFailed());
    EXPECT_EQ(scan->failedLine().TryCause, 3) << "the port as that request ended";
    EXPECT_EQ(foundAddresses(*scan), std::vector<int>{1});
    EXPECT_EQ(server.issued.size(), 2u);
    EXPECT_EQ(scan->timeLeftMs(), 0u);
}

// A server that fails the test on a request while one of its own is on the
// line, and on any call but submit and GetLineState; it ends each request
// without an answer when the test says so.
class StrictServer final : public ProtocolApi {
  public:
    bool submit(const kvr::protocol::Request& request, kvr::protocol::ResultHandler done) override {
        EXPECT_FALSE(done_) << "a request while the one before is on the line";
        sent.push_back(request.address);
        done_ = std::move(done);
        return true;
    }
    void silence() {
        ASSERT_TRUE(done_);
        kvr::protocol::Result result;
        result.error = kvr::protocol::ErrTimeoutAnswer;
        std::exchange(done_, nullptr)(result);
    }

    std::vector<int> sent;

  private:
    kvr::protocol::ResultHandler done_;
};

// The next address goes out from within the hand-over of the result before,
// and nothing else reaches the server.
TEST(ScanOnResults, SendsEachAddressFromTheResultBeforeAndNothingInBetween) {
    StrictServer server;
    std::optional<TBusScan> scan;
    scan.emplace(server, std::vector<int>{4, 9, 12}, 50,
                 [&](const kvr::protocol::Result& result) { scan->take(result); });
    ASSERT_TRUE(scan->sendNext());
    EXPECT_TRUE(scan->sendNext()) << "one on the line: nothing more is sent";
    const std::vector<std::vector<int>> after = {{4, 9}, {4, 9, 12}, {4, 9, 12}};
    for (const std::vector<int>& sent : after) {
        EXPECT_FALSE(scan->finished());
        server.silence();
        EXPECT_EQ(server.sent, sent);
    }
    EXPECT_TRUE(scan->finished());
}

} // namespace
