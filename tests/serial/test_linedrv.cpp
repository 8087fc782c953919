/*
 * Tests the COM-port calls of linedrv against a pseudo-terminal that a PtyLink links as COMn in a
 * temporary device folder. DeviceCalls records the ioctls, modem requests and reads made on each
 * handle, so tests can check which driver calls an operation made. portSlot snapshots give the
 * counters, description, open flag and send/receive history the monitor sees. The fixture links
 * COM1 before each test and afterwards closes and resets every slot. Exclusive open and
 * permissions are checked by running linedrv_probe in a separate process.
 */
#include "devicecalls.h"
#include "kvr/portaccess.h"
#include "kvr/progdir.h"
#include "kvr/serial/porttable.h"
#include "linedrv.h"
#include "ptylink.h"

#include <algorithm>
#include <chrono>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <gtest/gtest.h>
#include <spawn.h>
#include <sys/file.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <termios.h>
#include <thread>
#include <time.h>
#include <unistd.h>

// Passed to posix_spawn so the probe inherits LINEDRV_DEVICE_DIR and finds the same COM links.
extern char** environ;

namespace {

namespace fs = std::filesystem;
using namespace kvr::serial;
using kvr::test::DeviceCalls;
using kvr::test::patternBytes;
using kvr::test::PtyLink;
using Bytes = std::vector<std::uint8_t>;
using Clock = std::chrono::steady_clock;

// takeHistory fills at most HistoryCapacity entries and returns how many it gave. The vector is
// cut to that count.
std::vector<std::uint16_t> history(int port) {
    std::vector<std::uint16_t> out(HistoryCapacity);
    out.resize(portSlot(port).takeHistory(out.data(), out.size()));
    return out;
}

// Builds the entries history holds: the tag in the high byte and the data byte in the low one. A
// tag of 2 and byte 0x5A, for example, give 0x025A.
std::vector<std::uint16_t> tagged(const Bytes& bytes, std::uint8_t tag) {
    std::vector<std::uint16_t> out;
    for (auto b : bytes)
        out.push_back(static_cast<std::uint16_t>(tag << 8 | b));
    return out;
}

// Reads every result slot from 0 up to ResultCount. The tests compare it with ten zeros.
std::vector<std::int32_t> results(int port) {
    std::vector<std::int32_t> out;
    for (std::int16_t i = 0; i < ResultCount; ++i)
        out.push_back(_ComGetResult(static_cast<std::int16_t>(port), i));
    return out;
}

long long msSince(Clock::time_point start) {
    return std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - start).count();
}

// Measures only the calling thread's CPU time, so it shows whether a wait slept or spun.
double threadCpuMs() {
    timespec ts{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &ts);
    return ts.tv_sec * 1e3 + ts.tv_nsec / 1e6;
}

// Runs linedrv_probe for the port in a process of its own; its exit status.
int probeOpen(int port) {
    // The probe sits next to the test executable. A failed spawn or an abnormal exit gives -1, so
    // the exit status is the probe's own answer.
    const std::string probe = kvr::executableDirectory() + "linedrv_probe";
    const std::string arg = std::to_string(port);
    char* argv[] = {const_cast<char*>(probe.c_str()), const_cast<char*>(arg.c_str()), nullptr};
    pid_t pid = 0;
    if (posix_spawn(&pid, probe.c_str(), nullptr, nullptr, argv, environ) != 0) return -1;
    int status = 0;
    if (waitpid(pid, &status, 0) != pid || !WIFEXITED(status)) return -1;
    return WEXITSTATUS(status);
}

// Runs linedrv_probe for the port as the user nobody; what it printed.
std::string probeAsNobody(int port) {
    // setpriv runs the probe with uid and gid 65534 and no extra groups. Everything it prints on
    // standard output is collected line by line.
    const std::string command = "/usr/bin/setpriv --reuid=65534 --regid=65534 --clear-groups " +
                                kvr::executableDirectory() + "linedrv_probe " +
                                std::to_string(port);
    std::string out;
    if (FILE* pipe = ::popen(command.c_str(), "r")) {
        char buf[256];
        while (std::fgets(buf, sizeof buf, pipe))
            out += buf;
        ::pclose(pipe);
    }
    return out;
}

class LineDrv : public ::testing::Test {
  protected:
    void SetUp() override { pty.link(1); }
    // Every slot is closed and reset so that no open port or leftover counters carry into the next
    // test.
    void TearDown() override {
        for (std::int16_t p = 0; p < PortCount; ++p) {
            _ComClose(p);
            portSlot(p).ResetStatistics();
        }
    }
    int handle() { return _ComGetResult(1, ResultHandle); }
    void openCom1() {
        // Starting the recorder before the open makes the per-handle records cover this open's
        // calls.
        DeviceCalls::instance().start();
        ASSERT_EQ(_ComOpen(1, 9600, 0, 8, 0), 1u);
    }
    // Waits up to 5 seconds for the first byte. It then waits up to 100 × 10 ms more until all the
    // bytes are queued, since the pty may pass them on in parts.
    void sendFromDevice(const Bytes& bytes) {
        pty.writeMaster(bytes);
        ASSERT_EQ(_ComWaitInput(1, 5000), 1);
        for (int i = 0; i < 100 && _ComInQueue(1) < bytes.size(); ++i)
            _ComWaitInput(1, 10);
    }
    PortCounters counters(int port = 1) { return portSlot(port).snapshot().counters; }

    PtyLink pty;
};

TEST_F(LineDrv, OpenAppliesTheSettingsReadsThemBackAndRaisesDtrThenRts) {
    DeviceCalls::instance().start();
    EXPECT_EQ(_ComOpen(1, 9600, 2, 8, 2), 1u);
    // A real descriptor is above standard input, output and error.
    EXPECT_GT(handle(), 2);
    EXPECT_EQ(_ComGetResult(1, ResultApply), 1);
    EXPECT_EQ(_ComGetResult(1, ResultReadBack), 1);
    // A pty keeps no parity: what was read back says so.
    EXPECT_EQ(portSlot(1).snapshot().Description, "COM1:9600,N,8,2");
    EXPECT_TRUE(portSlot(1).snapshot().open);
    // DTR must be raised before RTS, as two separate requests.
    const auto modem = DeviceCalls::instance().modemRequestsOn(handle());
    const std::vector<std::pair<unsigned long, int>> raised = {{TIOCMBIS, TIOCM_DTR},
                                                               {TIOCMBIS, TIOCM_RTS}};
    EXPECT_EQ(modem, raised);
    const auto ioctls = DeviceCalls::instance().ioctlsOn(handle());
    // TIOCEXCL sets the terminal for exclusive use, which the SecondProgramCannotOpenAPortInUse
    // test also relies on.
    EXPECT_NE(std::find(ioctls.begin(), ioctls.end(), TIOCEXCL), ioctls.end());
}

TEST_F(LineDrv, OpenLeavesTheLineRawWithoutFlowControlAndDropsDamagedBytes) {
    openCom1();
    termios t{};
    ASSERT_EQ(tcgetattr(handle(), &t), 0);
    EXPECT_EQ(t.c_lflag & (ICANON | ECHO | ISIG | IEXTEN), 0u);
    EXPECT_EQ(t.c_oflag & OPOST, 0u);
    EXPECT_EQ(t.c_iflag & (IXON | IXOFF | ICRNL | INLCR | ISTRIP | PARMRK), 0u);
    // INPCK with IGNPAR drops bytes that fail the parity check. IGNBRK ignores a received break.
    EXPECT_EQ(t.c_iflag & (INPCK | IGNPAR | IGNBRK), INPCK | IGNPAR | IGNBRK);
    EXPECT_EQ(t.c_cflag & (CLOCAL | CREAD), CLOCAL | CREAD);
    EXPECT_EQ(t.c_cflag & CRTSCTS, 0u);
    EXPECT_EQ(fcntl(handle(), F_GETFL) & O_NONBLOCK, O_NONBLOCK);
}

// The case rows show the accepted codes. Parity 0 to 4 are accepted and 5 is refused. Stop code 0
// is 1 bit and 2 is 2 bits, while 1 is refused. Byte sizes below 5 or above 8 are refused, as is 5
// with stop code 2, and so is a baud of 0. A refused setting still leaves a usable handle.
struct SettingsCase {
    std::uint16_t baud;
    std::uint8_t parity, byteSize, stopBits;
    std::uint32_t opened;
    const char* description; // nullptr: whatever the driver kept
};

void PrintTo(const SettingsCase& c, std::ostream* os) {
    *os << c.baud << '_' << int(c.parity) << '_' << int(c.byteSize) << '_' << int(c.stopBits);
}

class LineDrvSettings : public LineDrv, public ::testing::WithParamInterface<SettingsCase> {};

// Apply follows the open's answer while ReadBack is always 1. A write must still reach the device
// when the settings were refused.
TEST_P(LineDrvSettings, OpenSaysWhetherTheSettingsTookAndThePortWorks) {
    const SettingsCase c = GetParam();
    EXPECT_EQ(_ComOpen(1, c.baud, c.parity, c.byteSize, c.stopBits), c.opened);
    EXPECT_EQ(_ComGetResult(1, ResultApply), static_cast<std::int32_t>(c.opened));
    EXPECT_EQ(_ComGetResult(1, ResultReadBack), 1);
    EXPECT_NE(handle(), 0);
    if (c.description) {
        EXPECT_EQ(portSlot(1).snapshot().Description, c.description);
    }
    EXPECT_EQ(_ComWriteStr(1, patternBytes(3).data(), 3), 3);
    EXPECT_EQ(pty.readMaster(3), patternBytes(3));
}

// A pty forces 8 data bits and no parity; the read-back shows what it holds.
INSTANTIATE_TEST_SUITE_P(Codes, LineDrvSettings,
                         ::testing::Values(SettingsCase{9600, 0, 8, 0, 1, "COM1:9600,N,8,1"},
                                           SettingsCase{19200, 1, 8, 2, 1, "COM1:19200,N,8,2"},
                                           SettingsCase{1200, 3, 8, 0, 1, "COM1:1200,N,8,1"},
                                           SettingsCase{2400, 4, 7, 0, 1, "COM1:2400,N,8,1"},
                                           SettingsCase{14400, 2, 8, 0, 1, "COM1:14400,N,8,1"},
                                           SettingsCase{65535, 0, 8, 0, 1, "COM1:65535,N,8,1"},
                                           SettingsCase{9600, 0, 8, 1, 0, nullptr},
                                           SettingsCase{9600, 0, 5, 2, 0, nullptr},
                                           SettingsCase{9600, 5, 8, 0, 0, nullptr},
                                           SettingsCase{9600, 0, 9, 0, 0, nullptr},
                                           SettingsCase{9600, 0, 4, 0, 0, nullptr},
                                           SettingsCase{0, 0, 8, 0, 0, nullptr}));

// A device that shows other settings than asked for does not make a later open fail: each open is
// judged afresh.
TEST_F(LineDrv, SettingsTheDeviceOverridesCountAsAppliedWhateverCameBefore) {
    openCom1();
    EXPECT_EQ(_ComClose(1), 1);
    EXPECT_EQ(_ComOpen(1, 9600, 2, 8, 0), 1u);
    EXPECT_EQ(portSlot(1).snapshot().Description, "COM1:9600,N,8,1");
    EXPECT_EQ(_ComClose(1), 1);
    EXPECT_EQ(_ComOpen(1, 9600, 2, 8, 0), 1u);
}

TEST_F(LineDrv, ReadWithNothingWaitingMakesNoDeviceReadAndNoHistory) {
    openCom1();
    std::uint8_t byte = 0xEE;
    // Nothing is queued, so the buffer keeps its 0xEE and the device is never read.
    EXPECT_EQ(_ComReadStr(1, &byte, 1), 0);
    EXPECT_EQ(byte, 0xEE);
    EXPECT_EQ(DeviceCalls::instance().readsOn(handle()), 0);
    EXPECT_EQ(_ComGetResult(1, ResultRead), 0);
    EXPECT_EQ(counters().BytesRead, 0);
    EXPECT_TRUE(history(1).empty());
}

TEST_F(LineDrv, ReadTakesOneWaitingByte) {
    openCom1();
    sendFromDevice({0x5A});
    std::uint8_t byte = 0;
    EXPECT_EQ(_ComReadStr(1, &byte, 1), 1);
    EXPECT_EQ(byte, 0x5A);
    EXPECT_EQ(_ComGetResult(1, ResultRead), 1);
    EXPECT_EQ(counters().BytesRead, 1);
    EXPECT_EQ(counters().InQueue, 0);
    EXPECT_EQ(history(1), tagged({0x5A}, TagReceived));
}

TEST_F(LineDrv, ReadOfMoreThanWaitsGivesWhatIsThereWithoutWaiting) {
    openCom1();
    sendFromDevice({1, 2, 3});
    std::uint8_t buf[16] = {};
    const auto start = Clock::now();
    // Asking for 16 bytes with 3 queued returns the 3 instead of waiting for more.
    EXPECT_EQ(_ComReadStr(1, buf, 16), 3);
    EXPECT_LT(msSince(start), 2000);
    EXPECT_EQ(Bytes(buf, buf + 3), (Bytes{1, 2, 3}));
}

TEST_F(LineDrv, WriteOfSevenBytesSendsAndRecordsThemInOrder) {
    openCom1();
    const Bytes frame = {0x02, 0x31, 0x35, 0x03, 0x41, 0x42, 0x00};
    EXPECT_EQ(_ComWriteStr(1, frame.data(), 7), 7);
    EXPECT_EQ(_ComGetResult(1, ResultWrite), 1);
    EXPECT_EQ(counters().BytesWritten, 7);
    EXPECT_EQ(history(1), tagged(frame, TagSent));
    EXPECT_EQ(pty.readMaster(7), frame);
}

// A pty keeps no line-error counts and its output queue is empty until
// something is written: a status update asks the driver for neither then.
// (The monitor shows the queues, so that a write refreshes them.)
TEST_F(LineDrv, StatusUpdatesAskOnlyWhatCanHaveChanged) {
    // Held for the whole test, so the monitor is counted as watching the queues.
    const QueueWatch monitorShows;
    openCom1();
    std::uint8_t byte = 0;
    const auto asked = [&] {
        const auto all = DeviceCalls::instance().ioctlsOn(handle());
        return std::pair{std::count(all.begin(), all.end(), TIOCOUTQ),
                         std::count(all.begin(), all.end(), TIOCGICOUNT)};
    };
    const auto atOpen = asked();
    // The line-error counts are asked once, at the open, and never again, since a pty keeps none.
    EXPECT_EQ(atOpen.second, 1);
    _ComReadStr(1, &byte, 1);
    _ComInQueue(1);
    EXPECT_EQ(asked().second, 1);
    EXPECT_EQ(asked().first, atOpen.first + 1); // seen empty once, then no more

    const Bytes frame = {0x05, 0x31};
    EXPECT_EQ(_ComWriteStr(1, frame.data(), 2), 2);
    EXPECT_GT(asked().first, atOpen.first + 1); // after a write it is asked again
    EXPECT_EQ(pty.readMaster(2), frame);
    // Polls every millisecond until the output queue shows empty. After that, further reads ask
    // for it no more.
    while (_ComOutQueue(1) != 0)
        _ComWaitInput(1, 1);
    const auto drained = asked().first;
    _ComReadStr(1, &byte, 1);
    _ComInQueue(1);
    EXPECT_EQ(asked().first, drained);
    EXPECT_EQ(asked().second, 1);
}

// Without the monitor, a write asks the driver nothing more: the queue sizes
// are nobody's to see then. Asked for, the output queue is asked afresh.
TEST_F(LineDrv, AWriteThatNobodyWatchesAsksNothingMore) {
    openCom1();
    // Counts every recorded ioctl on the handle, whatever its request.
    const auto calls = [&] { return DeviceCalls::instance().ioctlsOn(handle()).size(); };
    const auto before = calls();
    EXPECT_EQ(_ComWriteStr(1, Bytes{0x05, 0x31}.data(), 2), 2);
    EXPECT_EQ(calls(), before);
    const auto all = DeviceCalls::instance().ioctlsOn(handle());
    const auto outAsks = std::count(all.begin(), all.end(), TIOCOUTQ);
    _ComOutQueue(1);
    const auto after = DeviceCalls::instance().ioctlsOn(handle());
    EXPECT_EQ(std::count(after.begin(), after.end(), TIOCOUTQ), outAsks + 1);
    EXPECT_EQ(pty.readMaster(2), (Bytes{0x05, 0x31}));
}

// A read that takes less than asked for has emptied the driver's queue: the
// queue size is known without asking again. One that fills the buffer asks,
// and shows what is left.
TEST_F(LineDrv, AReadAsksForTheQueueAfterwardsOnlyWhenItFilledTheBuffer) {
    openCom1();
    const auto queueAsks = [&] {
        const auto all = DeviceCalls::instance().ioctlsOn(handle());
        return std::count(all.begin(), all.end(), FIONREAD);
    };
    sendFromDevice({1, 2, 3});
    std::uint8_t buf[8] = {};
    auto before = queueAsks();
    // Reading 2 of 3 bytes fills the buffer, so the queue is asked again afterwards and shows 1
    // left.
    EXPECT_EQ(_ComReadStr(1, buf, 2), 2);
    EXPECT_EQ(queueAsks(), before + 2) << "before and after";
    EXPECT_EQ(counters().InQueue, 1);
    before = queueAsks();
    // Getting 1 byte for 8 asked means the queue is empty, so InQueue is set to 0 without asking.
    EXPECT_EQ(_ComReadStr(1, buf, 8), 1);
    EXPECT_EQ(queueAsks(), before + 1) << "only before";
    EXPECT_EQ(counters().InQueue, 0);
    EXPECT_EQ(counters().BytesRead, 3);
}

// The device thread reads at the same time as the write. A write of 200000 bytes does not fit in
// the pty's buffer, so without a reader it would not finish.
TEST_F(LineDrv, WriteLargerThanTheDriverBufferArrivesWhole) {
    openCom1();
    const Bytes big = patternBytes(200000);
    Bytes received;
    std::thread device([&] { received = pty.readMaster(big.size(), 5000); });
    EXPECT_EQ(_ComWriteStr(1, big.data(), static_cast<std::int32_t>(big.size())), 200000);
    device.join();
    EXPECT_EQ(received, big);
    EXPECT_EQ(counters().BytesWritten, 200000);
    // Only the last 999 sent bytes remain in the history.
    EXPECT_EQ(history(1), tagged(Bytes(big.end() - 999, big.end()), TagSent));
}

TEST_F(LineDrv, MonitorSeesWritesAndReadsInOrderAndCanRewindAndReset) {
    openCom1();
    EXPECT_EQ(_ComWriteStr(1, Bytes{7, 8, 9}.data(), 3), 3);
    sendFromDevice({0x10, 0x11});
    std::uint8_t buf[2];
    EXPECT_EQ(_ComReadStr(1, buf, 2), 2);
    auto expected = tagged({7, 8, 9}, TagSent);
    for (auto e : tagged({0x10, 0x11}, TagReceived))
        expected.push_back(e);
    EXPECT_EQ(history(1), expected);
    // A rewind lets the history already taken be read again.
    portSlot(1).rewindHistory();
    EXPECT_EQ(history(1), expected);

    // A reset keeps the port open. It empties the description, the counters, every result and the
    // history, even across a rewind, and the port still writes.
    portSlot(1).ResetStatistics();
    const PortView view = portSlot(1).snapshot();
    EXPECT_TRUE(view.open);
    EXPECT_EQ(view.Description, "");
    EXPECT_EQ(view.counters.BytesRead, 0);
    EXPECT_EQ(view.counters.BytesWritten, 0);
    EXPECT_EQ(results(1), std::vector<std::int32_t>(10, 0));
    portSlot(1).rewindHistory();
    EXPECT_TRUE(history(1).empty());
    EXPECT_EQ(_ComWriteStr(1, buf, 2), 2);
}

// Slot 1 is closed after a write and slot 2 was never opened. Every call on either must answer 0
// and change nothing.
TEST_F(LineDrv, ClosedAndNeverOpenedSlotsDoNothing) {
    openCom1();
    EXPECT_EQ(_ComWriteStr(1, Bytes{1, 2, 3}.data(), 3), 3);
    EXPECT_EQ(_ComClose(1), 1);
    EXPECT_EQ(_ComGetResult(1, ResultClose), 1);
    for (std::int16_t port : {1, 2}) {
        SCOPED_TRACE(port);
        const PortView before = portSlot(port).snapshot();
        std::uint8_t buf[4] = {};
        EXPECT_FALSE(before.open);
        EXPECT_EQ(_ComWriteStr(port, buf, 4), 0);
        EXPECT_EQ(_ComReadStr(port, buf, 4), 0);
        EXPECT_EQ(_ComInQueue(port), 0);
        EXPECT_EQ(_ComOutQueue(port), 0);
        EXPECT_EQ(_ComSetLine(port, 1), 0);
        EXPECT_EQ(_ComClearLine(port, 2), 0);
        const PortView after = portSlot(port).snapshot();
        EXPECT_EQ(after.Description, before.Description);
        EXPECT_EQ(after.counters.BytesWritten, before.counters.BytesWritten);
        EXPECT_EQ(after.counters.BytesRead, before.counters.BytesRead);
    }
    // What the closed port did stays for the monitor until the next open.
    EXPECT_EQ(portSlot(1).snapshot().counters.BytesWritten, 3);
    EXPECT_EQ(portSlot(1).snapshot().Description, "COM1:9600,N,8,1");
    EXPECT_EQ(history(1), tagged({1, 2, 3}, TagSent));
    // A slot that was never opened has nothing to close and answers 0.
    EXPECT_EQ(_ComClose(2), 0);
}

TEST_F(LineDrv, OpenOfAMissingDeviceLeavesEveryResultSlotZero) {
    pty.linkMissing(3);
    EXPECT_EQ(_ComOpen(3, 9600, 0, 8, 0), 0u);
    EXPECT_EQ(results(3), std::vector<std::int32_t>(10, 0));
    EXPECT_FALSE(portSlot(3).snapshot().open);
    EXPECT_EQ(_ComWriteStr(3, Bytes{1}.data(), 1), 0);

    // Port 0 fails even with a working COM0 link, and leaves its results at zero.
    pty.link(0);
    EXPECT_EQ(_ComOpen(0, 9600, 0, 8, 0), 0u);
    EXPECT_EQ(results(0), std::vector<std::int32_t>(10, 0));
}

TEST_F(LineDrv, ReopenClearsCountersResultsAndHistory) {
    openCom1();
    EXPECT_EQ(_ComWriteStr(1, patternBytes(7).data(), 7), 7);
    sendFromDevice({1, 2});
    std::uint8_t buf[2];
    EXPECT_EQ(_ComReadStr(1, buf, 2), 2);
    EXPECT_EQ(_ComClose(1), 1);
    // Reopening at 4800 starts from zero and shows the new baud in the description.
    EXPECT_EQ(_ComOpen(1, 4800, 0, 8, 0), 1u);
    const PortCounters c = counters();
    EXPECT_EQ(c.BytesRead, 0);
    EXPECT_EQ(c.BytesWritten, 0);
    EXPECT_EQ(_ComGetResult(1, ResultWrite), 0);
    EXPECT_EQ(_ComGetResult(1, ResultRead), 0);
    EXPECT_EQ(_ComGetResult(1, ResultClose), 0);
    EXPECT_EQ(portSlot(1).snapshot().Description, "COM1:4800,N,8,1");
    portSlot(1).rewindHistory();
    EXPECT_TRUE(history(1).empty());
}

// Counts this process's open descriptors whose link names the device. Entries that vanish while
// listed are skipped through ec.
int descriptorsOn(const std::string& device) {
    int n = 0;
    for (const auto& e : fs::directory_iterator("/proc/self/fd")) {
        std::error_code ec;
        if (fs::read_symlink(e.path(), ec) == device) ++n;
    }
    return n;
}

TEST_F(LineDrv, OpenOfAnOpenSlotLetsGoOfTheEarlierDevice) {
    openCom1();
    EXPECT_EQ(_ComOpen(1, 9600, 0, 8, 0), 1u);
    // Exactly one descriptor shows that the open closed the earlier one.
    EXPECT_EQ(descriptorsOn(pty.slaveName()), 1);
    EXPECT_EQ(_ComWriteStr(1, Bytes{0x42}.data(), 1), 1);
    EXPECT_EQ(pty.readMaster(1), Bytes{0x42});
}

// Ports below 0 or from 10 up, result indexes outside 0 to 6, null buffers and negative lengths
// all answer 0. The one byte written first stays the only one counted.
TEST_F(LineDrv, ArgumentsOutsideTheTableAnswerZero) {
    openCom1();
    EXPECT_EQ(_ComWriteStr(1, Bytes{1}.data(), 1), 1);
    for (std::int16_t index : {7, 8, 9, -1, 10, 32767, -32768})
        EXPECT_EQ(_ComGetResult(1, index), 0) << index;
    std::uint8_t buf[4] = {};
    for (std::int16_t port : {-1, 10, 11, 32767, -32768}) {
        SCOPED_TRACE(port);
        EXPECT_EQ(_ComClose(port), 0);
        EXPECT_EQ(_ComWriteStr(port, buf, 4), 0);
        EXPECT_EQ(_ComReadStr(port, buf, 4), 0);
        EXPECT_EQ(_ComGetResult(port, 0), 0);
        EXPECT_EQ(_ComInQueue(port), 0);
        EXPECT_EQ(_ComOutQueue(port), 0);
        EXPECT_EQ(_ComSetLine(port, 1), 0);
        EXPECT_EQ(_ComClearLine(port, 1), 0);
        EXPECT_EQ(_ComWaitInput(port, 0), 0);
    }
    for (std::uint8_t port : {10, 11, 255})
        EXPECT_EQ(_ComOpen(port, 9600, 0, 8, 0), 0u);
    EXPECT_EQ(_ComWriteStr(1, nullptr, 4), 0);
    EXPECT_EQ(_ComReadStr(1, nullptr, 4), 0);
    EXPECT_EQ(_ComWriteStr(1, buf, -1), 0);
    EXPECT_EQ(_ComReadStr(1, buf, -1), 0);
    EXPECT_EQ(counters().BytesWritten, 1);
}

// The request and bit are the single modem request expected, and a request of 0 means none is
// sent.
struct LineCase {
    std::int16_t line;
    bool raise;
    unsigned long request; // 0: nothing is sent
    int bit;
};

void PrintTo(const LineCase& c, std::ostream* os) {
    *os << (c.raise ? "set_" : "clear_") << c.line;
}

class LineDrvLines : public LineDrv, public ::testing::WithParamInterface<LineCase> {};

TEST_P(LineDrvLines, LineCodeSelectsRtsOrDtrAndAnyOtherSendsNothing) {
    const LineCase c = GetParam();
    openCom1();
    // Restarting the recorder after the open leaves out the DTR and RTS requests that the open
    // made.
    DeviceCalls::instance().start();
    // Line code 1 is RTS and 2 is DTR. Any other code sends nothing and answers 0.
    const std::int32_t r = c.raise ? _ComSetLine(1, c.line) : _ComClearLine(1, c.line);
    const auto sent = DeviceCalls::instance().modemRequestsOn(handle());
    if (c.request == 0) {
        EXPECT_EQ(r, 0);
        EXPECT_TRUE(sent.empty());
    } else {
        const std::vector<std::pair<unsigned long, int>> expected = {{c.request, c.bit}};
        EXPECT_EQ(sent, expected);
        EXPECT_EQ(r, 0); // a pty has no modem lines: the driver refuses
    }
}

INSTANTIATE_TEST_SUITE_P(Codes, LineDrvLines,
                         ::testing::Values(LineCase{1, true, TIOCMBIS, TIOCM_RTS},
                                           LineCase{1, false, TIOCMBIC, TIOCM_RTS},
                                           LineCase{2, true, TIOCMBIS, TIOCM_DTR},
                                           LineCase{2, false, TIOCMBIC, TIOCM_DTR},
                                           LineCase{3, true, 0, 0}, LineCase{3, false, 0, 0},
                                           LineCase{0, true, 0, 0}, LineCase{-1, false, 0, 0}));

TEST_F(LineDrv, WaitAnswersAtOnceWhenAByteIsThere) {
    openCom1();
    sendFromDevice({0x06});
    const auto start = Clock::now();
    // A byte already queued ends the wait at once with 1, and the wait leaves the byte queued.
    EXPECT_EQ(_ComWaitInput(1, 20000), 1);
    EXPECT_LT(msSince(start), 10000);
    EXPECT_EQ(counters().BytesRead, 0);
}

TEST_F(LineDrv, WaitAnswersWhenAByteArrivesMeanwhile) {
    openCom1();
    std::thread device([&] {
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
        pty.writeMaster({0x15});
    });
    const auto start = Clock::now();
    EXPECT_EQ(_ComWaitInput(1, 20000), 1);
    EXPECT_LT(msSince(start), 10000);
    device.join();
}

TEST_F(LineDrv, WaitGivesUpAfterTheTimeWithoutAByte) {
    openCom1();
    // Port 2 was never opened and 42 lies outside the table, yet both wait their full time.
    for (std::int16_t port : {1, 2, 42}) {
        const auto start = Clock::now();
        EXPECT_EQ(_ComWaitInput(port, 200), 0) << port;
        EXPECT_GE(msSince(start), 200) << port;
    }
}

// An open port, a closed one, and an open one whose device hung up: a break
// from another thread ends the wait at once, and a break that comes before
// the wait is kept for it.
TEST_F(LineDrv, BreakEndsAWaitFromAnotherThreadOrTheNextOne) {
    // Checks open port 1 and never-opened port 2. A break from another thread ends the wait. A
    // break before the wait is kept for it, but only once. After the hang-up the break still ends
    // a wait. A port outside the table cannot be broken.
    openCom1();
    for (std::int16_t port : {1, 2}) {
        std::thread breaker([port] {
            std::this_thread::sleep_for(std::chrono::milliseconds(100));
            EXPECT_EQ(_ComBreakWait(port), 1);
        });
        auto start = Clock::now();
        EXPECT_EQ(_ComWaitInput(port, 20000), 0) << port;
        EXPECT_LT(msSince(start), 10000) << port;
        breaker.join();

        EXPECT_EQ(_ComBreakWait(port), 1);
        start = Clock::now();
        EXPECT_EQ(_ComWaitInput(port, 20000), 0) << port;
        EXPECT_LT(msSince(start), 10000) << port;
        // Taken once: the wait after it runs its time again.
        start = Clock::now();
        EXPECT_EQ(_ComWaitInput(port, 100), 0) << port;
        EXPECT_GE(msSince(start), 100) << port;
    }
    pty.closeMaster();
    EXPECT_EQ(_ComBreakWait(1), 1);
    const auto start = Clock::now();
    EXPECT_EQ(_ComWaitInput(1, 20000), 0);
    EXPECT_LT(msSince(start), 10000);
    EXPECT_EQ(_ComBreakWait(10), 0);
}

TEST_F(LineDrv, SecondProgramCannotOpenAPortInUse) {
    openCom1();
    // While this process holds COM1 the probe exits 0, meaning its open failed. Once closed, it
    // exits 1.
    EXPECT_EQ(probeOpen(1), 0);
    EXPECT_EQ(_ComWriteStr(1, Bytes{0x33}.data(), 1), 1);
    EXPECT_EQ(pty.readMaster(1), Bytes{0x33});
    EXPECT_EQ(_ComClose(1), 1);
    EXPECT_EQ(probeOpen(1), 1);
}

ComLineState lineState(int port) {
    ComLineState state{};
    EXPECT_EQ(_ComGetLineState(static_cast<std::int16_t>(port), &state), 1);
    return state;
}

// State 0 is a closed slot, as AFailedOpenSaysWhy checks after _ComClose.
constexpr std::int32_t StateOpen = 1, StateLost = 2, StateUnusable = 3;

struct HangUpCase {
    const char* name;
    // What the worker is doing when the device goes away; its answer.
    std::int32_t (*seenBy)();
};

void PrintTo(const HangUpCase& c, std::ostream* os) {
    *os << c.name;
}

class LineDrvHangUp : public LineDrv, public ::testing::WithParamInterface<HangUpCase> {};

// The hang-up is seen by whatever call meets it first; the handle is closed
// at once, and the device, once back, opens again.
TEST_P(LineDrvHangUp, MarksTheSlotLostAndClosesItAtOnce) {
    // The worker starts its call, and the master closes 50 ms later. The call must answer 0 within
    // 500 ms of the hang-up, not after its own time-out.
    openCom1();
    _ComWaitInput(1, 0); // takes a break that an earlier test left for the next wait
    std::int32_t answer = -1;
    const auto start = Clock::now();
    std::thread worker([&] { answer = GetParam().seenBy(); });
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    const auto goneAt = Clock::now();
    pty.closeMaster();
    worker.join();
    EXPECT_EQ(answer, 0);
    EXPECT_LT(msSince(goneAt), 500) << "not the wait's whole time";
    EXPECT_GE(msSince(start), 50);

    const ComLineState state = lineState(1);
    EXPECT_EQ(state.State, StateLost);
    EXPECT_EQ(state.Cause, static_cast<std::int32_t>(kvr::PortCause::Lost));
    EXPECT_FALSE(portSlot(1).snapshot().open) << "the monitor sees it not open";
    EXPECT_EQ(_ComGetResult(1, ResultHandle), handle()) << "results stay until the next open";

    std::uint8_t buf[8] = {};
    EXPECT_EQ(_ComReadStr(1, buf, 8), 0);
    EXPECT_EQ(_ComWriteStr(1, buf, 8), 0);
    // A wait on the lost slot runs its whole 300 ms but uses under 100 ms of CPU, so it sleeps
    // rather than spins.
    const double cpuBefore = threadCpuMs();
    const auto waitStart = Clock::now();
    EXPECT_EQ(_ComWaitInput(1, 300), 0);
    EXPECT_GE(msSince(waitStart), 300);
    EXPECT_LT(threadCpuMs() - cpuBefore, 100.0);

    // With the COM1 link gone, the open fails with ENOENT and the slot stays Lost. Only a new pty
    // linked as COM1 in the same folder opens again.
    fs::remove(fs::path(pty.folder()) / "COM1");
    EXPECT_EQ(_ComOpen(1, 9600, 0, 8, 0), 0u);
    EXPECT_EQ(lineState(1).State, StateLost) << "no other port in its place (/dev/ttyS0)";
    EXPECT_EQ(lineState(1).Error, ENOENT);
    PtyLink back(pty.folder(), 1);
    EXPECT_EQ(_ComOpen(1, 9600, 0, 8, 0), 1u);
    EXPECT_EQ(lineState(1).State, StateOpen);
    EXPECT_EQ(_ComWriteStr(1, Bytes{0x44}.data(), 1), 1);
    EXPECT_EQ(back.readMaster(1), Bytes{0x44});
}

INSTANTIATE_TEST_SUITE_P(
    LineDrv, LineDrvHangUp,
    ::testing::Values(HangUpCase{"WaitingForInput", [] { return _ComWaitInput(1, 5000); }},
                      HangUpCase{"Reading",
                                 [] {
                                     // The sleep lets the hang-up at 50 ms come before the read or
                                     // write starts.
                                     std::uint8_t b = 0;
                                     std::this_thread::sleep_for(std::chrono::milliseconds(100));
                                     return _ComReadStr(1, &b, 1);
                                 }},
                      HangUpCase{"Writing",
                                 [] {
                                     std::this_thread::sleep_for(std::chrono::milliseconds(100));
                                     return _ComWriteStr(1, Bytes{1, 2, 3}.data(), 3);
                                 }}),
    [](const auto& info) { return std::string(info.param.name); });

// A port whose device is missing waits on the folder of its entry: a change
// there ends the wait at once with 2, a wait without change runs its time,
// and a break still ends it.
TEST_F(LineDrv, APortWaitingForItsDeviceWakesWhenItsFolderChanges) {
    // COM2 leads nowhere, and a wait with nothing new in the folder runs its full 200 ms. Any new
    // file in the folder counts as a change, here an unrelated ttyUSB0. It ends the next wait with
    // 2, and only once.
    pty.linkMissing(2);
    ASSERT_EQ(_ComOpen(2, 9600, 0, 8, 0), 0u);
    _ComWaitInput(2, 0); // takes a break that an earlier test left for the next wait
    auto start = Clock::now();
    EXPECT_EQ(_ComWaitInput(2, 200), 0);
    EXPECT_GE(msSince(start), 200);

    Clock::time_point madeAt;
    std::thread plug([&] {
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
        madeAt = Clock::now();
        std::ofstream(fs::path(pty.folder()) / "ttyUSB0").put('x');
    });
    EXPECT_EQ(_ComWaitInput(2, 20000), 2);
    const auto wokeAt = Clock::now();
    plug.join();
    EXPECT_LT(std::chrono::duration_cast<std::chrono::milliseconds>(wokeAt - madeAt).count(), 5000);

    start = Clock::now();
    EXPECT_EQ(_ComWaitInput(2, 200), 0) << "a change is told once";
    EXPECT_GE(msSince(start), 200);
    EXPECT_EQ(_ComBreakWait(2), 1);
    start = Clock::now();
    EXPECT_EQ(_ComWaitInput(2, 20000), 0);
    EXPECT_LT(msSince(start), 10000);
}

// Without news a missing device is due again a second after its try: a wait
// that runs longer than that (a request with a long time-out of its own) is
// ended for it half a second later, once.
TEST_F(LineDrv, AMissingDeviceEndsALongWaitForItsQuietTry) {
    // The open fails, and a retry is due 1 second later. The long wait is ended half a second
    // after that, with 2, so not before about 1450 ms, allowing 50 ms of slack. The next wait runs
    // its time again.
    pty.linkMissing(2);
    _ComWaitInput(2, 0); // takes a break that an earlier test left for the next wait
    const auto tried = Clock::now();
    ASSERT_EQ(_ComOpen(2, 9600, 0, 8, 0), 0u);
    EXPECT_EQ(lineState(2).RetryDue, 0);
    EXPECT_EQ(_ComWaitInput(2, 10000), 2);
    EXPECT_GE(msSince(tried), 1450);
    EXPECT_LT(msSince(tried), 5000);
    EXPECT_EQ(lineState(2).RetryDue, 1);
    const auto again = Clock::now();
    EXPECT_EQ(_ComWaitInput(2, 200), 0) << "told once";
    EXPECT_GE(msSince(again), 200);
}

// The device folder removed and made anew (a udev folder does that) is
// watched again: the device that then appears in it still ends the wait.
TEST_F(LineDrv, AFolderMadeAnewIsWatchedAgain) {
    // The device folder points at a subfolder for this test and is set back at the end, so later
    // tests use the pty folder again.
    const fs::path folder = fs::path(pty.folder()) / "made-anew";
    fs::create_directory(folder);
    fs::create_symlink(folder / "ttyUSB0", folder / "COM2");
    ::setenv("LINEDRV_DEVICE_DIR", folder.c_str(), 1);
    ASSERT_EQ(_ComOpen(2, 9600, 0, 8, 0), 0u);
    _ComWaitInput(2, 0); // takes a break that an earlier test left for the next wait
    EXPECT_EQ(_ComWaitInput(2, 50), 0);

    // Removing the folder ends the wait with 2. Once the folder is made again, a link created
    // later still wakes the wait.
    fs::remove_all(folder);
    EXPECT_EQ(_ComWaitInput(2, 5000), 2) << "the folder's removal is a change";
    fs::create_directory(folder);
    EXPECT_EQ(_ComWaitInput(2, 50), 0);
    std::thread plug([&] {
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
        fs::create_symlink(folder / "ttyUSB0", folder / "COM2");
    });
    const auto start = Clock::now();
    EXPECT_EQ(_ComWaitInput(2, 20000), 2);
    EXPECT_LT(msSince(start), 5000);
    plug.join();
    ::setenv("LINEDRV_DEVICE_DIR", pty.folder().c_str(), 1);
}

TEST_F(LineDrv, AFailedOpenSaysWhy) {
    pty.linkMissing(2);
    PtyLink held(pty.folder(), 3);
    // An exclusive flock on COM3's device makes the library's open answer Busy, until the holder
    // closes.
    const int holder = ::open(held.slaveName().c_str(), O_RDWR | O_NOCTTY);
    ASSERT_GE(holder, 0);
    ASSERT_EQ(::flock(holder, LOCK_EX | LOCK_NB), 0);

    struct Case {
        int port;
        kvr::PortCause cause;
        std::string device;
    } const cases[] = {
        {0, kvr::PortCause::NotPresent, ""},
        {2, kvr::PortCause::NotPresent, (fs::path(pty.folder()) / "COM2").string()},
        {3, kvr::PortCause::Busy, (fs::path(pty.folder()) / "COM3").string()},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(_ComOpen(static_cast<std::uint8_t>(c.port), 9600, 0, 8, 0), 0u) << c.port;
        const ComLineState state = lineState(c.port);
        EXPECT_EQ(state.State, StateUnusable) << c.port;
        EXPECT_EQ(state.Cause, static_cast<std::int32_t>(c.cause)) << c.port;
        EXPECT_EQ(std::string(state.Device), c.device) << c.port;
    }
    ::close(holder);
    EXPECT_EQ(_ComOpen(3, 9600, 0, 8, 0), 1u) << "free once the holder lets go";
    EXPECT_EQ(lineState(3).Cause, 0);
    _ComClose(3);
    // After a close the state is 0. A port outside the table answers 0 and fills in nothing.
    EXPECT_EQ(lineState(3).State, 0);
    ComLineState none{};
    EXPECT_EQ(_ComGetLineState(10, &none), 0);
}

// What COMn leads to when it is no serial device names the cause; nothing is
// written to it, and a terminal beside them opens as ever.
TEST_F(LineDrv, AComNumberThatLeadsToNoSerialDeviceSaysWhatItIs) {
    const fs::path folder = pty.folder();
    { std::ofstream(folder / "plain.txt") << "keep"; }
    fs::create_symlink(folder / "plain.txt", folder / "COM2");
    fs::create_directory(folder / "COM3");
    fs::create_symlink("/dev/null", folder / "COM4");
    fs::create_symlink("/dev/zero", folder / "COM5");
    ASSERT_EQ(::mkfifo((folder / "COM6").c_str(), 0600), 0);
    { std::ofstream(folder / "COM8") << "keep"; }
    PtyLink terminal(pty.folder(), 7);

    struct Case {
        int port;
        const char* what;
        kvr::PortCause cause;
    } const cases[] = {
        {2, "a link to a regular file", kvr::PortCause::NotSerialFile},
        {8, "a regular file", kvr::PortCause::NotSerialFile},
        {3, "a folder", kvr::PortCause::NotSerialFolder},
        {4, "/dev/null", kvr::PortCause::NotSerialDevice},
        {5, "/dev/zero", kvr::PortCause::NotSerialDevice},
        {6, "a pipe", kvr::PortCause::NotSerialOther},
        {7, "a pseudo-terminal", kvr::PortCause::None},
    };
    for (const Case& c : cases) {
        // Only the pseudo-terminal opens, gets a handle and accepts the two bytes. Every other
        // kind names its cause, leaves the handle at 0 and writes nothing.
        const bool opens = c.cause == kvr::PortCause::None;
        EXPECT_EQ(_ComOpen(static_cast<std::uint8_t>(c.port), 9600, 0, 8, 0), opens ? 1u : 0u)
            << c.what;
        const ComLineState state = lineState(c.port);
        EXPECT_EQ(state.State, opens ? StateOpen : StateUnusable) << c.what;
        EXPECT_EQ(state.Cause, static_cast<std::int32_t>(c.cause)) << c.what;
        EXPECT_EQ(_ComGetResult(static_cast<std::int16_t>(c.port), ResultHandle) != 0, opens)
            << c.what;
        EXPECT_EQ(_ComWriteStr(static_cast<std::int16_t>(c.port),
                               reinterpret_cast<const std::uint8_t*>("xx"), 2),
                  opens ? 2 : 0)
            << c.what;
    }
    for (const char* name : {"plain.txt", "COM8"}) {
        std::ifstream in(folder / name);
        std::string text;
        std::getline(in, text);
        EXPECT_EQ(text, "keep") << name << " is left as it was";
    }
}

// Root opens every device; the open is tried as an ordinary user instead.
TEST_F(LineDrv, AnOpenWithoutPermissionNamesTheDevicesGroup) {
    // The test is skipped unless it runs as root with setpriv available.
    if (::geteuid() != 0 || ::access("/usr/bin/setpriv", X_OK) != 0)
        GTEST_SKIP() << "needs root and setpriv to open as another user";
    // The folder is opened to everyone for reading and entering so that uid 65534 can reach the
    // link. The device itself is limited to its owner and group with mode 0660.
    fs::permissions(pty.folder(), fs::perms::owner_all | fs::perms::group_exec |
                                      fs::perms::others_exec | fs::perms::group_read |
                                      fs::perms::others_read);
    ASSERT_EQ(::chmod(pty.slaveName().c_str(), 0660), 0);
    const std::string out = probeAsNobody(1);
    struct stat st {};
    ASSERT_EQ(::stat(pty.slaveName().c_str(), &st), 0);
    // The probe must print state 3 with the NoPermission cause and the name of the group that owns
    // the device.
    EXPECT_EQ(out, "state 3 cause " +
                       std::to_string(static_cast<int>(kvr::PortCause::NoPermission)) + " group " +
                       kvr::groupName(st.st_gid) + "\n");
}

} // namespace
