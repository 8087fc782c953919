#include <gtest/gtest.h>

#include <filesystem>
#include <cstdlib>

#include "kvr/serial/backend.h"
#include "kvr/serial/serialport.h"

namespace {

namespace fs = std::filesystem;
using namespace kvr::serial;
using backend::LineCounters;
using backend::LineSettings;

// Flags and counters in the order parity, overrun, framing, break, rx
// overflow, tx full.
std::vector<int> flagsOf(const PortCounters& c) {
    return {c.ParityFlag, c.OverrunFlag, c.FramingFlag, c.BreakFlag, c.RxOverflowFlag, c.TxFullFlag};
}
std::vector<int> countsOf(const PortCounters& c) {
    return {c.ParityErrors, c.OverrunErrors, c.FramingErrors, c.Breaks, c.RxOverflows, c.TxFulls};
}

struct MaskCase {
    std::uint32_t mask;
    std::vector<int> counted;
};

void PrintTo(const MaskCase& c, std::ostream* os) {
    *os << "mask_" << std::hex << c.mask;
}

class LineErrorMask : public ::testing::TestWithParam<MaskCase> {};

TEST_P(LineErrorMask, CountsEachReportedErrorOncePerUpdate) {
    const MaskCase c = GetParam();
    PortCounters counters;
    recordLineErrors(c.mask, counters);
    EXPECT_EQ(flagsOf(counters), c.counted);
    EXPECT_EQ(countsOf(counters), c.counted);
    recordLineErrors(c.mask, counters);
    EXPECT_EQ(flagsOf(counters), c.counted);
    std::vector<int> twice;
    for (int n : c.counted) twice.push_back(2 * n);
    EXPECT_EQ(countsOf(counters), twice);
}

INSTANTIATE_TEST_SUITE_P(
    Masks, LineErrorMask,
    ::testing::Values(MaskCase{0x0000, {0, 0, 0, 0, 0, 0}}, MaskCase{0x0004, {1, 0, 0, 0, 0, 0}},
                      MaskCase{0x0002, {0, 1, 0, 0, 0, 0}}, MaskCase{0x0008, {0, 0, 1, 0, 0, 0}},
                      MaskCase{0x0010, {0, 0, 0, 1, 0, 0}}, MaskCase{0x0001, {0, 0, 0, 0, 1, 0}},
                      MaskCase{0x0100, {0, 0, 0, 0, 0, 1}}, MaskCase{0x000C, {1, 0, 1, 0, 0, 0}},
                      MaskCase{0x011F, {1, 1, 1, 1, 1, 1}}, MaskCase{0xFEE0, {0, 0, 0, 0, 0, 0}}));

TEST(LineErrorMask, UpdateWithoutErrorsKeepsEarlierFlags) {
    PortCounters counters;
    recordLineErrors(0x0004, counters);
    recordLineErrors(0, counters);
    EXPECT_EQ(counters.ParityFlag, 1);
    EXPECT_EQ(counters.ParityErrors, 1);
}

struct DeltaCase {
    LineCounters before;
    LineCounters after;
    std::uint32_t mask;
};

void PrintTo(const DeltaCase& c, std::ostream* os) {
    *os << "mask_" << std::hex << c.mask;
}

class DriverCounts : public ::testing::TestWithParam<DeltaCase> {};

TEST_P(DriverCounts, MaskHasTheErrorsWhoseCountsMoved) {
    const DeltaCase c = GetParam();
    EXPECT_EQ(backend::errorMaskBetween(c.before, c.after), c.mask);
}

// Fields: rx overflow, overrun, parity, frame, break.
INSTANTIATE_TEST_SUITE_P(
    Deltas, DriverCounts,
    ::testing::Values(DeltaCase{{1, 2, 3, 4, 5}, {1, 2, 3, 4, 5}, 0},
                      DeltaCase{{0, 0, 0, 0, 0}, {0, 0, 7, 1, 0}, 0x000C},
                      DeltaCase{{0, 0, 0, 0, 0}, {1, 0, 0, 0, 0}, 0x0001},
                      DeltaCase{{0, 0, 0, 0, 0}, {0, 1, 0, 0, 0}, 0x0002},
                      DeltaCase{{0, 0, 0, 0, 0}, {0, 0, 0, 0, 2}, 0x0010},
                      DeltaCase{{0, 0, 0xFFFFFFFF, 0, 0}, {0, 0, 0, 0, 0}, 0x0004},
                      DeltaCase{{0, 0, 0, 0, 0}, {9, 9, 9, 9, 9}, 0x001F}));

struct DescriptionCase {
    std::uint8_t port;
    LineSettings settings;
    const char* text;
};

void PrintTo(const DescriptionCase& c, std::ostream* os) {
    *os << c.text;
}

class Description : public ::testing::TestWithParam<DescriptionCase> {};

TEST_P(Description, SummarisesTheReadBackSettings) {
    const DescriptionCase c = GetParam();
    EXPECT_EQ(BuildDescription(c.port, c.settings), c.text);
}

INSTANTIATE_TEST_SUITE_P(
    Settings, Description,
    ::testing::Values(DescriptionCase{1, {9600, 2, 8, 2}, "COM1:9600,E,8,2"},
                      DescriptionCase{2, {1200, 1, 7, 0}, "COM2:1200,O,7,1"},
                      DescriptionCase{3, {4800, 3, 8, 1}, "COM3:4800,M,8,1.5"},
                      DescriptionCase{4, {19200, 4, 8, 0}, "COM4:19200,S,8,1"},
                      DescriptionCase{5, {300, 0, 5, 0}, "COM5:300,N,5,1"},
                      DescriptionCase{9, {9600, 7, 8, 9}, "COM9:9600,7,8,9"},
                      DescriptionCase{9, {4294967295u, 200, 255, 255}, "COM9:4294967295,200,255,"}));

// A program folder and a device folder, each with its own COMn entries.
class DeviceFolders : public ::testing::Test {
protected:
    void SetUp() override {
        char tmpl[] = "/tmp/linedrv-dirs-XXXXXX";
        ASSERT_NE(::mkdtemp(tmpl), nullptr);
        root = tmpl;
        fs::create_directories(root / "devices");
        fs::create_directories(root / "program" / "dev");
    }
    void TearDown() override { fs::remove_all(root); }
    void entry(const fs::path& folder, const char* name) { fs::create_symlink("/dev/null", folder / name); }
    void dangling(const fs::path& folder, const char* name) { fs::create_symlink("/dev/gone", folder / name); }
    std::string resolve(int port, bool withDeviceFolder = true) {
        return backend::resolveDevice(port, withDeviceFolder ? (root / "devices").string() : "",
                                      (root / "program").string() + "/");
    }
    fs::path devices() const { return root / "devices"; }
    fs::path programDev() const { return root / "program" / "dev"; }
    fs::path root;
};

TEST_F(DeviceFolders, DeviceFolderComesFirstThenProgramFolderThenTtyS) {
    entry(devices(), "COM1");
    entry(devices(), "COM2");
    entry(programDev(), "COM2");
    entry(programDev(), "COM3");
    EXPECT_EQ(resolve(1), (devices() / "COM1").string());
    EXPECT_EQ(resolve(2), (devices() / "COM2").string());
    EXPECT_EQ(resolve(3), (programDev() / "COM3").string());
    EXPECT_EQ(resolve(4), "/dev/ttyS3");
    EXPECT_EQ(resolve(2, false), (programDev() / "COM2").string());
}

TEST_F(DeviceFolders, LinkToAVanishedDeviceIsNotReplacedByAnotherPort) {
    dangling(devices(), "COM1");
    entry(programDev(), "COM1");
    dangling(programDev(), "COM2");
    EXPECT_EQ(resolve(1), (devices() / "COM1").string());
    EXPECT_EQ(resolve(2), (programDev() / "COM2").string());
}

TEST_F(DeviceFolders, MissingDeviceFolderFallsThrough) {
    fs::remove_all(devices());
    entry(programDev(), "COM1");
    EXPECT_EQ(resolve(1), (programDev() / "COM1").string());
    EXPECT_EQ(resolve(8), "/dev/ttyS7");
}

} // namespace
