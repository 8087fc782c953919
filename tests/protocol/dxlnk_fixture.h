#pragma once

// A client of the protocol server for the tests: the device folder, the
// window, the start-up calls of the operator program, and waiting for a
// request to end. Tear-down destroys the worker, unsubscribes and closes the
// ports, so every test starts from a library without a worker. PeerTest adds
// a peer on COM1 that the test drives byte by byte.

#include "capture_log.h"
#include "dxlnk.h"
#include "harness.h"
#include "kvr/protocol/frames.h"
#include "linedrv.h"
#include "ptylink.h"
#include "simprocess.h"

#include <cstdlib>
#include <cstring>
#include <gtest/gtest.h>
#include <string>
#include <vector>

namespace kvr::test {

using protocol::DataBlock;
using protocol::DLLStat;
using Lines = std::vector<std::string>;

// Log lines one after the other, and n times over.
inline Lines operator+(Lines a, const Lines& b) {
    a.insert(a.end(), b.begin(), b.end());
    return a;
}

inline Lines times(int n, const Lines& lines) {
    Lines out;
    for (int i = 0; i < n; ++i)
        out = out + lines;
    return out;
}

// The worker's last lines of every request.
inline const Lines endOfRequest{"TProtocol:End", "", "TProtocol:Suspend"};
// The end of the first request that fails, or fails otherwise than the one
// before: the log names the error once.
inline Lines endOfFailedRequest(const std::string& error) {
    return Lines{"TProtocol:End", "TProtocol:REQUEST FAILED " + error, "", "TProtocol:Suspend"};
}

// A copy of the status block, taken while the worker sleeps.
inline DLLStat statNow() {
    DLLStat s;
    std::memcpy(&s, _DXLNKGetDLLStatPtr(), sizeof s);
    return s;
}

inline DataBlock answerNow() {
    DataBlock b{};
    _DXLNKGetData(&b);
    return b;
}

class DxLnkClient : public ::testing::Test {
  protected:
    DxLnkClient() { ::setenv("LINEDRV_DEVICE_DIR", dir.path().c_str(), 1); }

    void TearDown() override {
        _DXLNKProtocolDestroy();
        _DXLNKUnsubscribe();
        for (std::int16_t port = 1; port <= 3; ++port)
            _ComClose(port);
        clearCapturedLines();
    }

    // The start-up calls of the operator program, then until the worker sleeps.
    void startWorker(std::uint8_t address = 1) {
        ASSERT_EQ(_DXLNKSubscribe(window.handle()), 1);
        ASSERT_EQ(_DXLNKProtocolCreate(), 1);
        _DXLNKSetComParams(1, 9600, 2, 8, 2);
        _DXLNKSetConfig(address);
        _DXLNKResetDLLStat();
        ASSERT_EQ(_DXLNKProtocolBegin(), 1);
        ASSERT_TRUE(settled());
        clearCapturedLines();
    }

    // The worker sleeps with no request pending.
    static bool settled(std::chrono::milliseconds limit = 3000ms) {
        return waitUntil([] { return _DXLNKIsProtocolBusy() == 0; }, limit);
    }

    // The request has ended (Done is 1) and the worker sleeps again.
    static bool finished(std::chrono::milliseconds limit = 10000ms) {
        return waitUntil(
            [] {
                return protocol::loadDone(*_DXLNKGetDLLStatPtr()) == 1 &&
                       _DXLNKIsProtocolBusy() == 0;
            },
            limit);
    }

    // Clears Done as the client does once it has taken a result.
    static void takeResult() { protocol::storeDone(*_DXLNKGetDLLStatPtr(), 0); }

    simdriver::TempDir dir;
    RecordingWindow window;
};

class PeerTest : public DxLnkClient {
  protected:
    PtyLink peer{dir.path(), 1};

    // Sends the request until it is accepted and returns the frame that
    // arrived at the peer.
    Bytes request(std::uint8_t (*call)()) {
        EXPECT_TRUE(waitUntil([call] { return call() == 1; }, 2000ms));
        return peer.receive();
    }

    // Answers BEL to the frame and to each of its five retransmissions.
    void ignoreEveryAttempt(const Bytes& sent) {
        for (int attempt = 1; attempt < 6; ++attempt) {
            peer.writeMaster({protocol::BEL});
            EXPECT_EQ(peer.receive(), sent);
        }
        peer.writeMaster({protocol::BEL});
        ASSERT_TRUE(finished());
    }
};

} // namespace kvr::test
