/*
 * Checks, without opening a device, the pure rules of the serial backend: how a line-error mask
 * becomes sticky flags and running counts, and which mask a change in the driver's error counters
 * gives. It also covers the text summary of read-back settings, the two-way mapping between
 * settings and termios modes, and where a COMn device is looked up on disk. Each rule is driven by
 * a table of cases in parameterised tests, and the mapping cases start from a deliberately messy
 * line so that any leftover bit shows up.
 */
#include <cstdlib>
#include <filesystem>
#include <gtest/gtest.h>
#include <optional>
// Only for the names of the expected bits: the mapping itself needs no device
// and no termios of the test.
#include "kvr/serial/backend.h"
#include "kvr/serial/serialport.h"

#include <termios.h>

namespace {

namespace fs = std::filesystem;
using namespace kvr::serial;
using backend::LineCounters;
using backend::LineModes;
using backend::LineSettings;

// Flags and counters in the order parity, overrun, framing, break, rx
// overflow, tx full.
std::vector<int> flagsOf(const PortCounters& c) {
    // The order matches MaskCase::counted, so one expected vector can be compared against both the
    // flags and the counts.
    return {c.ParityFlag, c.OverrunFlag,    c.FramingFlag,
            c.BreakFlag,  c.RxOverflowFlag, c.TxFullFlag};
}
// Same order as flagsOf, so a test can expect counts to double after a second update while the
// flags stay at 1.
std::vector<int> countsOf(const PortCounters& c) {
    return {c.ParityErrors, c.OverrunErrors, c.FramingErrors, c.Breaks, c.RxOverflows, c.TxFulls};
}

// counted gives, for each error kind in flagsOf order, the expected result of one update with
// mask: 1 if its bit is set, else 0.
struct MaskCase {
    std::uint32_t mask;
    std::vector<int> counted;
};

// gtest uses this to name a case in failure output; the hex mask tells cases apart, for example
// mask_c for parity plus framing.
void PrintTo(const MaskCase& c, std::ostream* os) {
    *os << "mask_" << std::hex << c.mask;
}

class LineErrorMask : public ::testing::TestWithParam<MaskCase> {};

// The same mask is applied twice so that flags prove sticky at 1 while counts grow by one per
// update: 0x000C gives flags {1,0,1,0,0,0} both times and counts {1,0,1,0,0,0} then {2,0,2,0,0,0}.
TEST_P(LineErrorMask, CountsEachReportedErrorOncePerUpdate) {
    const MaskCase c = GetParam();
    PortCounters counters;
    recordLineErrors(c.mask, counters);
    EXPECT_EQ(flagsOf(counters), c.counted);
    EXPECT_EQ(countsOf(counters), c.counted);
    recordLineErrors(c.mask, counters);
    EXPECT_EQ(flagsOf(counters), c.counted);
    std::vector<int> twice;
    for (int n : c.counted)
        twice.push_back(2 * n);
    EXPECT_EQ(countsOf(counters), twice);
}

// There is one case per single bit and one pair. 0x011F holds all six counted bits, and 0xFEE0 is
// its 16-bit complement, so it must change nothing.
INSTANTIATE_TEST_SUITE_P(
    Masks, LineErrorMask,
    ::testing::Values(MaskCase{0x0000, {0, 0, 0, 0, 0, 0}}, MaskCase{0x0004, {1, 0, 0, 0, 0, 0}},
                      MaskCase{0x0002, {0, 1, 0, 0, 0, 0}}, MaskCase{0x0008, {0, 0, 1, 0, 0, 0}},
                      MaskCase{0x0010, {0, 0, 0, 1, 0, 0}}, MaskCase{0x0001, {0, 0, 0, 0, 1, 0}},
                      MaskCase{0x0100, {0, 0, 0, 0, 0, 1}}, MaskCase{0x000C, {1, 0, 1, 0, 0, 0}},
                      MaskCase{0x011F, {1, 1, 1, 1, 1, 1}}, MaskCase{0xFEE0, {0, 0, 0, 0, 0, 0}}));

// A clean update must not reset a flag an earlier update set, and it must not add to any count.
TEST(LineErrorMask, UpdateWithoutErrorsKeepsEarlierFlags) {
    PortCounters counters;
    recordLineErrors(0x0004, counters);
    recordLineErrors(0, counters);
    EXPECT_EQ(counters.ParityFlag, 1);
    EXPECT_EQ(counters.ParityErrors, 1);
}

// before and after are two readings of the driver's counters; mask is the expected bit set for the
// kinds whose count differs.
struct DeltaCase {
    LineCounters before;
    LineCounters after;
    std::uint32_t mask;
};

void PrintTo(const DeltaCase& c, std::ostream* os) {
    *os << "mask_" << std::hex << c.mask;
}

class DriverCounts : public ::testing::TestWithParam<DeltaCase> {};

// Only whether a counter changed matters, not by how much: parity going from 0 to 7 sets the same
// bit as going up by 1. A counter that wraps from 0xFFFFFFFF to 0 also counts as moved.
TEST_P(DriverCounts, MaskHasTheErrorsWhoseCountsMoved) {
    const DeltaCase c = GetParam();
    EXPECT_EQ(backend::errorMaskBetween(c.before, c.after), c.mask);
}

// Fields: rx overflow, overrun, parity, frame, break.
INSTANTIATE_TEST_SUITE_P(Deltas, DriverCounts,
                         ::testing::Values(DeltaCase{{1, 2, 3, 4, 5}, {1, 2, 3, 4, 5}, 0},
                                           DeltaCase{{0, 0, 0, 0, 0}, {0, 0, 7, 1, 0}, 0x000C},
                                           DeltaCase{{0, 0, 0, 0, 0}, {1, 0, 0, 0, 0}, 0x0001},
                                           DeltaCase{{0, 0, 0, 0, 0}, {0, 1, 0, 0, 0}, 0x0002},
                                           DeltaCase{{0, 0, 0, 0, 0}, {0, 0, 0, 0, 2}, 0x0010},
                                           DeltaCase{
                                               {0, 0, 0xFFFFFFFF, 0, 0}, {0, 0, 0, 0, 0}, 0x0004},
                                           DeltaCase{{0, 0, 0, 0, 0}, {9, 9, 9, 9, 9}, 0x001F}));

// port is the COM number in the text; settings are baud, parity code, byte size and stop-bits code
// in that order; text is the expected summary.
struct DescriptionCase {
    std::uint8_t port;
    LineSettings settings;
    const char* text;
};

// The expected text itself names the case.
void PrintTo(const DescriptionCase& c, std::ostream* os) {
    *os << c.text;
}

class Description : public ::testing::TestWithParam<DescriptionCase> {};

// Parity codes 0 to 4 print as N, O, E, M, S and stop codes 0, 1, 2 as 1, 1.5, 2. For example,
// {4800,3,8,1} gives COM3:4800,M,8,1.5.
TEST_P(Description, SummarisesTheReadBackSettings) {
    const DescriptionCase c = GetParam();
    EXPECT_EQ(BuildDescription(c.port, c.settings), c.text);
}

// Codes outside the known ranges print as their numbers, for example parity 7 and stop code 9. A
// stop code of 255 prints nothing after the last comma.
INSTANTIATE_TEST_SUITE_P(Settings, Description,
                         ::testing::Values(DescriptionCase{1, {9600, 2, 8, 2}, "COM1:9600,E,8,2"},
                                           DescriptionCase{2, {1200, 1, 7, 0}, "COM2:1200,O,7,1"},
                                           DescriptionCase{3, {4800, 3, 8, 1}, "COM3:4800,M,8,1.5"},
                                           DescriptionCase{4, {19200, 4, 8, 0}, "COM4:19200,S,8,1"},
                                           DescriptionCase{5, {300, 0, 5, 0}, "COM5:300,N,5,1"},
                                           DescriptionCase{9, {9600, 7, 8, 9}, "COM9:9600,7,8,9"},
                                           DescriptionCase{9,
                                                           {4294967295u, 200, 255, 255},
                                                           "COM9:4294967295,200,255,"}));

// Settings to termios modes and back. A pseudo-terminal forces 8 data bits
// and no parity, so the framing is checked here on the modes themselves.

constexpr tcflag_t Framing = CSIZE | PARENB | PARODD | CMSPAR | CSTOPB;

// A line left cooked, with flow control and other framing by whoever had it.
LineModes usedLine() {
    // Every input, output and local flag that raw mode must clear is set here, and cflag carries 5
    // data bits, every parity and stop bit and hardware flow control, so a mapping that only adds
    // bits cannot pass.
    LineModes m;
    m.iflag = BRKINT | PARMRK | ISTRIP | INLCR | IGNCR | ICRNL | IXON | IXOFF | IXANY;
    m.oflag = OPOST | ONLCR;
    m.lflag = ICANON | ECHO | ECHONL | ISIG | IEXTEN;
    m.cflag = CS5 | PARENB | PARODD | CMSPAR | CSTOPB | CRTSCTS | HUPCL;
    m.vmin = 0;
    // vmin 0 with vtime 5 is the opposite of the one-byte blocking read the mapping must produce.
    m.vtime = 5;
    // A standard rate is already in place; each mapping case must replace it with its own rate
    // code, or with none for a custom rate.
    m.rateCode = B38400;
    m.baud = 38400;
    return m;
}

} // namespace

namespace kvr::serial::backend {
// Declared in the type's own namespace so gtest finds it by argument-dependent lookup when it
// prints a LineSettings, or an optional of one, in a failed comparison.
void PrintTo(const LineSettings& s, std::ostream* os) {
    *os << s.baud << ',' << int(s.parity) << ',' << int(s.byteSize) << ',' << int(s.stopBits);
}
} // namespace kvr::serial::backend

namespace {

// framing is the expected value of the Framing bits of cflag; rateCode is the expected termios
// speed constant.
struct MapCase {
    LineSettings settings;
    tcflag_t framing;
    std::optional<speed_t> rateCode; // empty: a custom rate
};

// Names the case by its settings, for example 9600,2,7,2.
void PrintTo(const MapCase& c, std::ostream* os) {
    PrintTo(c.settings, os);
}

class SettingsToModes : public ::testing::TestWithParam<MapCase> {};

// The round trip is checked too. For example, {9600,2,7,2} gives CS7|PARENB|CSTOPB at B9600, and
// decoding those modes must give {9600,2,7,2} again.
TEST_P(SettingsToModes, FramingAndRateAreSetAndReadBackAsGiven) {
    const MapCase c = GetParam();
    const auto modes = backend::mapSettings(usedLine(), c.settings);
    ASSERT_TRUE(modes.has_value());
    // Only the framing bits are compared here; the other cflag bits are checked by the raw-line
    // test below.
    EXPECT_EQ(modes->cflag & Framing, c.framing);
    EXPECT_EQ(modes->rateCode, c.rateCode);
    EXPECT_EQ(modes->baud, c.settings.baud);
    EXPECT_EQ(backend::decodeSettings(*modes), c.settings);
}

// Every parity code, byte sizes 5 to 8, one and two stop bits, standard rates
// and rates without a termios constant.
INSTANTIATE_TEST_SUITE_P(
    Codes, SettingsToModes,
    ::testing::Values(MapCase{{9600, 0, 8, 0}, CS8, B9600},
                      MapCase{{9600, 1, 8, 0}, CS8 | PARENB | PARODD, B9600},
                      MapCase{{9600, 2, 7, 2}, CS7 | PARENB | CSTOPB, B9600},
                      MapCase{{1200, 3, 7, 0}, CS7 | PARENB | PARODD | CMSPAR, B1200},
                      MapCase{{2400, 4, 8, 2}, CS8 | PARENB | CMSPAR | CSTOPB, B2400},
                      MapCase{{19200, 2, 6, 2}, CS6 | PARENB | CSTOPB, B19200},
                      MapCase{{300, 1, 5, 0}, CS5 | PARENB | PARODD, B300},
                      MapCase{{4800, 3, 6, 2}, CS6 | PARENB | PARODD | CMSPAR | CSTOPB, B4800},
                      MapCase{{14400, 0, 8, 0}, CS8, std::nullopt},
                      MapCase{{65535, 4, 7, 2}, CS7 | PARENB | CMSPAR | CSTOPB, std::nullopt}));

// Whatever the line had before, input must keep only parity checking, ignored parity errors and
// ignored breaks. Output processing and every local mode must be off, and hardware flow control
// must be cleared. CLOCAL, CREAD and HUPCL must be set, and a read must return as soon as one byte
// is there.
TEST(SettingsToModes, TheLineBecomesRawWithoutFlowControlWhateverItWas) {
    const auto modes = backend::mapSettings(usedLine(), {9600, 2, 8, 0});
    ASSERT_TRUE(modes.has_value());
    EXPECT_EQ(modes->iflag, tcflag_t(INPCK | IGNPAR | IGNBRK));
    EXPECT_EQ(modes->oflag & OPOST, 0u);
    EXPECT_EQ(modes->lflag, 0u);
    // Masking with four bits checks that CRTSCTS is cleared while the other three are set.
    EXPECT_EQ(modes->cflag & (CRTSCTS | CLOCAL | CREAD | HUPCL), tcflag_t(CLOCAL | CREAD | HUPCL));
    EXPECT_EQ(modes->vmin, 1);
    EXPECT_EQ(modes->vtime, 0);
}

// Each case here must make mapSettings return no modes at all, rather than the nearest framing it
// could set.
class RefusedSettings : public ::testing::TestWithParam<LineSettings> {};

// The refused cases are 1.5 stop bits with 8 or 5 data bits, 2 stop bits with 5 data bits, stop
// code 3, parity code 5, byte sizes 4 and 9, and baud 0.
TEST_P(RefusedSettings, GiveNoModes) {
    EXPECT_EQ(backend::mapSettings(usedLine(), GetParam()), std::nullopt);
}

// One and a half stop bits have no termios setting; a UART sends them for two
// stop bits with five data bits.
INSTANTIATE_TEST_SUITE_P(Codes, RefusedSettings,
                         ::testing::Values(LineSettings{9600, 0, 8, 1}, LineSettings{9600, 2, 5, 1},
                                           LineSettings{9600, 0, 5, 2}, LineSettings{9600, 0, 8, 3},
                                           LineSettings{9600, 5, 8, 0}, LineSettings{9600, 0, 4, 0},
                                           LineSettings{9600, 0, 9, 0}, LineSettings{0, 0, 8, 0}));

// cflag holds only the framing bits, and the test adds CREAD and CLOCAL. An empty settings means
// decoding must report the line as unknown.
struct DecodeCase {
    const char* name;
    tcflag_t cflag;
    std::optional<speed_t> rateCode;
    std::uint32_t baud;
    std::optional<LineSettings> settings;
};

void PrintTo(const DecodeCase& c, std::ostream* os) {
    *os << c.name;
}

class ModesToSettings : public ::testing::TestWithParam<DecodeCase> {};

// CS5 with CSTOPB reads as stop code 1, and PARODD or CMSPAR without PARENB read as no parity. A
// rate code wins over baud, baud alone counts only without a rate code, and baud 0 or B0 is
// unknown.
TEST_P(ModesToSettings, ReadsWhatTheLineRunsAt) {
    const DecodeCase c = GetParam();
    LineModes m;
    // CREAD and CLOCAL are set as on a real line, so decoding must ignore them.
    m.cflag = c.cflag | CREAD | CLOCAL;
    m.rateCode = c.rateCode;
    m.baud = c.baud;
    EXPECT_EQ(backend::decodeSettings(m), c.settings);
}

INSTANTIATE_TEST_SUITE_P(
    Lines, ModesToSettings,
    ::testing::Values(DecodeCase{"five_bits_two_stop_bits_send_one_and_a_half", CS5 | CSTOPB, B9600,
                                 9600, LineSettings{9600, 0, 5, 1}},
                      DecodeCase{"parity_kind_without_parity_is_none", CS7 | PARODD | CMSPAR, B1200,
                                 1200, LineSettings{1200, 0, 7, 0}},
                      DecodeCase{"the_rate_code_wins_over_the_driver_rate", CS8, B19200, 0,
                                 LineSettings{19200, 0, 8, 0}},
                      DecodeCase{"custom_rate", CS8 | PARENB, std::nullopt, 14400,
                                 LineSettings{14400, 2, 8, 0}},
                      DecodeCase{"custom_rate_zero_is_unknown", CS8, std::nullopt, 0, std::nullopt},
                      DecodeCase{"hang_up_code_is_unknown", CS8, B0, 0, std::nullopt}));

// A program folder and a device folder, each with its own COMn entries.
class DeviceFolders : public ::testing::Test {
  protected:
    // mkdtemp gives each test a fresh directory, so entries never carry over between tests.
    // devices plays the device folder and program/dev the program folder's dev directory.
    void SetUp() override {
        char tmpl[] = "/tmp/linedrv-dirs-XXXXXX";
        // If no directory could be made, the fatal assertion ends the test before root is used.
        ASSERT_NE(::mkdtemp(tmpl), nullptr);
        root = tmpl;
        fs::create_directories(root / "devices");
        fs::create_directories(root / "program" / "dev");
    }
    // remove_all deletes the symlinks themselves, not the files they point at.
    void TearDown() override { fs::remove_all(root); }
    // A link whose target exists.
    void entry(const fs::path& folder, const char* name) {
        fs::create_symlink("/dev/null", folder / name);
    }
    // A link whose target does not exist, so the link is present but anything that follows it
    // finds nothing.
    void dangling(const fs::path& folder, const char* name) {
        fs::create_symlink("/dev/gone", folder / name);
    }
    // An empty string stands for no device folder. The program folder is passed with a trailing
    // slash, and the expectations show its dev subfolder being searched.
    std::string resolve(int port, bool withDeviceFolder = true) {
        return backend::resolveDevice(port, withDeviceFolder ? (root / "devices").string() : "",
                                      (root / "program").string() + "/");
    }
    fs::path devices() const { return root / "devices"; }
    fs::path programDev() const { return root / "program" / "dev"; }
    fs::path root;
};

// Port 2 exists in both folders, and the device folder's entry wins. Port 3 exists only in the
// program folder. Port 4 is in neither and falls back to /dev/ttyS3, so port n maps to ttyS(n-1).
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

// An entry counts because the link exists, not because its target does. A dangling COM1 in the
// device folder still beats a good one in the program folder, and a dangling COM2 is returned
// instead of /dev/ttyS1.
TEST_F(DeviceFolders, LinkToAVanishedDeviceIsNotReplacedByAnotherPort) {
    dangling(devices(), "COM1");
    entry(programDev(), "COM1");
    dangling(programDev(), "COM2");
    EXPECT_EQ(resolve(1), (devices() / "COM1").string());
    EXPECT_EQ(resolve(2), (programDev() / "COM2").string());
}

// A device folder that does not exist is skipped rather than treated as an error; port 8 falls
// back to /dev/ttyS7.
TEST_F(DeviceFolders, MissingDeviceFolderFallsThrough) {
    fs::remove_all(devices());
    entry(programDev(), "COM1");
    EXPECT_EQ(resolve(1), (programDev() / "COM1").string());
    EXPECT_EQ(resolve(8), "/dev/ttyS7");
}

} // namespace
