/*
 * Unit tests for the controller simulator's parts, each called directly with no serial line. They
 * cover reading the fixed-column UI definition into rows and variables, grouping variables into
 * blocks, reading requests byte by byte, fault rules that spoil answers, line timing, the state
 * and values files, command-line options and clamp limits. Most tests build their own definition
 * text with row, pass it to parseUiDefinition and wrap the result in Variables. The enumerator,
 * responder and state-file functions then read or change those Variables. Table cases use
 * value-parameterized suites, and each case's name field becomes its test name.
 */
#include "kvr/protocol/frames.h"
#include "kvr/sim/enumerator.h"
#include "kvr/sim/faults.h"
#include "kvr/sim/linetiming.h"
#include "kvr/sim/options.h"
#include "kvr/sim/responder.h"
#include "kvr/sim/statefile.h"
#include "kvr/sim/uidef.h"
#include "kvr/sim/variables.h"
#include "kvr/sim/wire.h"

#include <filesystem>
#include <fstream>
#include <functional>
#include <gtest/gtest.h>
#include <map>
#include <set>
#include <stdexcept>
#include <string>
#include <sys/stat.h>
#include <unistd.h>

using namespace kvr::sim;

namespace {

// A parameter row in the fixed columns of the UI definition file.
std::string row(const std::string& name, int window, char type, int address, int mask = 255,
                int decimals = 1) {
    // The columns land at fixed offsets: 20 for the name, 11 for the units (always "u" here), then
    // decimals at offset 31, window at 35, mask at 39, type at 43 and address at 47. For example,
    // row("a", 3, 'A', 12) ends in "1   3   255 A   12". A name longer than 20 characters shifts
    // every later column.
    char line[96];
    std::snprintf(line, sizeof line, "%-20s%-11s%d   %-2d  %-3d %c   %d", name.c_str(), "u",
                  decimals, window, mask, type, address);
    return line;
}

// One line to parse and the value each column must yield. The name becomes the gtest case name.
struct RowCase {
    const char* name;
    const char* line;
    std::uint8_t decimals, window, mask;
    char type;
    std::uint8_t address;
};

class UiRowColumns : public ::testing::TestWithParam<RowCase> {};

// The cases show that each field is read only from its own columns. A field with a leading blank
// or any non-digit reads 0, so "1a" gives 0. The address keeps its low eight bits, so 257 gives 1.
// A line that ends after the mask leaves type and address at 0.
TEST_P(UiRowColumns, AreReadByPosition) {
    const RowCase& c = GetParam();
    const UiRow r = parseUiRow(c.line);
    EXPECT_EQ(r.decimals, c.decimals);
    EXPECT_EQ(r.windowIndex, c.window);
    EXPECT_EQ(r.modeMask, c.mask);
    EXPECT_EQ(r.type, c.type);
    EXPECT_EQ(r.address, c.address);
}

INSTANTIATE_TEST_SUITE_P(
    Rows, UiRowColumns,
    ::testing::Values(
        RowCase{"Full", "Temp. mandata       degC       1   1   255 A   1", 1, 1, 255, 'A', 1},
        RowCase{"WindowTwelve", "x                   u          2   12  15  I   200", 2, 12, 15,
                'I', 200},
        RowCase{"LeadingBlankReadsZero", "x                   u          0    2  3   D   7", 0, 0,
                3, 'D', 7},
        RowCase{"NotANumberReadsZero", "x                   u          x   1a  9   A   3x", 0, 0, 9,
                'A', 0},
        RowCase{"AddressKeepsLowEightBits", "x                   u          0   3   1   A   257", 0,
                3, 1, 'A', 1},
        RowCase{"ShortLine", "x                   u          3   4   7", 3, 4, 7, 0, 0}),
    [](const auto& info) { return std::string(info.param.name); });

// Tracing the text: the comment line and the blank line are skipped. A row before any section
// header is still a parameter row (address 1). Header matching is case-sensitive, so "[parametri]"
// becomes a row with that name. A lone CR ends a line just as CRLF does. Under the mode and type
// headers each line is taken whole as a name, even one shaped like a row, and so is the unknown
// "[OTHER]" on the last line, which has no line ending.
TEST(UiDefinition, SectionsNamesAndSkippedLines) {
    const std::string text =
        "; comment\r\n" + row("Before any section", 1, 'A', 1) + "\r\n[PARAMETRI]\r\n" +
        "   \r\n[parametri]\n[MODI REGOLAZIONE]\rHEAT\r\n;no\r\n" +
        row("Looks like a row", 3, 'A', 2) + "\r\n[TIPI REGOLAZIONE]\r\nPID\r\n[OTHER]";
    const UiDefinition def = parseUiDefinition(text);
    ASSERT_EQ(def.rows.size(), 2u);
    EXPECT_EQ(def.rows[0].address, 1);
    EXPECT_EQ(def.rows[1].name, "[parametri]");
    EXPECT_EQ(def.modeNames,
              (std::vector<std::string>{"HEAT", row("Looks like a row", 3, 'A', 2)}));
    EXPECT_EQ(def.typeNames, (std::vector<std::string>{"PID", "[OTHER]"}));
}

// The demo data set has to make sense to an operator and to the simulator.
TEST(DemoData, IsARealisticRegulationController) {
    const UiDefinition def = readUiDefinition(KVR_EXAMPLES_DIR "/DATA/UI.csv");
    std::map<int, std::vector<UiRow>> byWindow;
    std::set<std::pair<char, int>> seen;
    for (const UiRow& r : def.rows) {
        byWindow[r.windowIndex].push_back(r);
        EXPECT_TRUE(seen.insert({r.type, r.address}).second) << "duplicate " << r.type << r.address;
        EXPECT_TRUE(r.type == 'A' || r.type == 'I' || r.type == 'D') << r.name;
        EXPECT_NE(r.address, 0) << r.name;
        EXPECT_EQ(r.name.size(), 20u) << r.name;
        EXPECT_EQ(r.units.size(), 11u) << r.name;
    }
    EXPECT_EQ(def.modeNames.size(), 4u);
    EXPECT_GE(def.typeNames.size(), 4u);
    EXPECT_LE(def.typeNames.size(), 6u);
    // Window sizes are allowed a spread: windows 1 and 2 hold about 12 rows, window 7 about 10,
    // and windows 3 to 6 between 5 and 8 each.
    EXPECT_NEAR(byWindow[1].size(), 12, 2);
    EXPECT_NEAR(byWindow[2].size(), 12, 2);
    EXPECT_NEAR(byWindow[7].size(), 10, 2);
    for (int w = 3; w <= 6; ++w) {
        EXPECT_GE(byWindow[w].size(), 5u) << w;
        EXPECT_LE(byWindow[w].size(), 8u) << w;
    }
    for (const UiRow& r : byWindow[2])
        EXPECT_EQ(r.type, 'D') << r.name;
    ASSERT_GE(byWindow[7].size(), 2u);
    EXPECT_EQ(byWindow[7][0].type, 'I');
    EXPECT_EQ(byWindow[7][1].type, 'I');
    // The operator[] lookups above create any missing window from 1 to 7. So this count exceeds 7
    // only when a row sits in some other window.
    EXPECT_EQ(byWindow.size(), 7u) << "rows only in windows 1 to 7";

    // Writing 0 to any variable is refused as read-only in window 1 and accepted everywhere else.
    const Variables vars(def);
    for (const UiRow& r : def.rows) {
        const WriteCheck expected = r.windowIndex == 1 ? WriteCheck::ReadOnly : WriteCheck::Ok;
        EXPECT_EQ(vars.check(r.type, r.address, 0), expected) << r.name;
    }
}

// Four A rows with a gap after 3 and seventy consecutive D rows. The first pass shows that a block
// runs only over consecutive addresses and holds at most 64 variables. So A 1 to 3 and A 5 become
// S blocks of 3 and 1, and D 1 to 70 becomes B blocks of 64 and 6.
TEST(Enumerator, BlocksFollowConsecutiveAddressesAndCapacity) {
    std::string text;
    for (int a : {1, 2, 3, 5})
        text += row("a", 3, 'A', a) + "\n";
    for (int a = 1; a <= 70; ++a)
        text += row("d", 2, 'D', a) + "\n";
    Variables vars(parseUiDefinition(text));
    Enumerator e(vars);
    std::vector<std::tuple<char, int, int>> blocks;
    // next() hands out one block at a time, and acknowledged() moves past it. The loop ends when
    // next() has nothing left.
    while (auto b = e.next()) {
        blocks.emplace_back(b->letter, b->index, b->count);
        e.acknowledged();
    }
    EXPECT_EQ(blocks, (std::vector<std::tuple<char, int, int>>{
                          {'S', 1, 3}, {'S', 5, 1}, {'B', 1, 64}, {'B', 65, 6}}));

    // After the first full pass, changing D 66 and D 68 gives one block from the first change
    // through the last, 66 to 68. That block includes D 67, which did not change.
    vars.set(vars.find('D', 66), 1);
    vars.set(vars.find('D', 68), 1);
    const auto b = e.next();
    ASSERT_TRUE(b);
    EXPECT_EQ(std::tuple(b->letter, b->index, b->count), std::tuple('B', 66, 3))
        << "runs to the last change";
}

// An index character that happens to be ETX (index 211) must not end the frame.
TEST(RequestReader, IndexCharacterEtxDoesNotCutTheFrame) {
    kvr::protocol::Buffer tx{};
    kvr::protocol::DataBlock block{};
    block.Cmd = 'I';
    block.Index = 211;
    block.Value[0] = 5;
    // buildFrame writes a single-value write request for controller 1 into tx and returns the
    // frame length.
    const auto len = kvr::protocol::buildFrame(kvr::protocol::ReqSndOne, 1, block, tx);
    RequestReader reader;
    // Every byte before the last must leave the reader waiting. Only the final byte completes the
    // frame, even though one earlier byte has the ETX value.
    for (int i = 0; i + 1 < len; ++i)
        ASSERT_EQ(reader.feed(tx[i]), RequestReader::Event::None) << i;
    ASSERT_EQ(reader.feed(tx[len - 1]), RequestReader::Event::Frame);
    ASSERT_TRUE(checksumMatches(reader.frame()));
    const Request r = parseRequest(reader.frame());
    EXPECT_EQ(r.kind, Request::Kind::WriteOne);
    EXPECT_EQ(r.index, 211);
    EXPECT_EQ(r.values, std::vector<std::uint16_t>{5});
}

// Outside a frame, an unexpected byte is reported as Junk and 0x06 (ACK) as Ack. 0x02 (STX) opens
// a frame without an event.
TEST(RequestReader, StrayBytesAndOverlongFrames) {
    RequestReader reader;
    EXPECT_EQ(reader.feed(0x55), RequestReader::Event::Junk);
    EXPECT_EQ(reader.feed(0x06), RequestReader::Event::Ack);
    EXPECT_EQ(reader.feed(0x02), RequestReader::Event::None);
    RequestReader::Event last = RequestReader::Event::None;
    // The bound of 200 stops the loop if Overflow never comes. The reader must give up at 128
    // bytes, keep those bytes in frame() and leave the frame state.
    for (int i = 0; i < 200 && last == RequestReader::Event::None; ++i)
        last = reader.feed('0');
    EXPECT_EQ(last, RequestReader::Event::Overflow);
    EXPECT_EQ(reader.frame().size(), 128u);
    EXPECT_FALSE(reader.inFrame());
}

class BadFault : public ::testing::TestWithParam<const char*> {};

// Each text must be refused with std::invalid_argument. The list has an unknown kind and a kind
// with no parameters. It also has a rate of 2, nth and rate given together, an nth of 0 or "x" and
// vanish without nth. The last cases are a len that truncate refuses and values gap and oversize
// refuse (ms=900, len=100) though they take others.
TEST_P(BadFault, IsRefusedWithAReason) {
    EXPECT_THROW(parseFault(GetParam()), std::invalid_argument);
}

INSTANTIATE_TEST_SUITE_P(Faults, BadFault,
                         ::testing::Values("nope:nth=1", "silence", "checksum:rate=2",
                                           "checksum:nth=1,rate=0.5", "gap:nth=1,ms=900",
                                           "truncate:nth=1,len=200", "noise:nth=0",
                                           "oversize:nth=1,len=100", "bel:nth=x", "vanish:ms=100"));

TEST(Faults, ParametersAndSpoiledAnswers) {
    // The at value comes back as pauseBefore of the spoiled transmission, while a gap leaves the
    // answer bytes unchanged.
    const FaultRule gap = parseFault("gap:nth=2,ms=1500,at=3");
    EXPECT_EQ(gap.kind, FaultKind::Gap);
    EXPECT_EQ(gap.nth, 2u);
    EXPECT_EQ(gap.ms, 1500u);
    const Bytes answer = versionAnswer(1, VersionInfo{});
    const Transmission t = spoil(gap, answer);
    EXPECT_EQ(t.bytes, answer);
    EXPECT_EQ(t.pauseBefore, 3u);

    // Noise puts the given byte at the front, and truncate keeps the first keep bytes. Oversize
    // pads to len bytes with a checksum that still matches. A checksum rule at rate 1 always
    // spoils the checksum.
    EXPECT_EQ(spoil(parseFault("noise:nth=1,byte=0x7E"), answer).bytes.front(), 0x7E);
    EXPECT_EQ(spoil(parseFault("truncate:nth=1,keep=4"), answer).bytes,
              Bytes(answer.begin(), answer.begin() + 4));
    const Bytes big = spoil(parseFault("oversize:nth=1,len=200"), answer).bytes;
    EXPECT_EQ(big.size(), 200u);
    EXPECT_TRUE(checksumMatches(big));
    EXPECT_FALSE(checksumMatches(spoil(parseFault("checksum:rate=1"), answer).bytes));
}

struct LineCase {
    const char* text;
    double bits;
    long long nanosPerByte;
};

class LineTiming : public ::testing::TestWithParam<LineCase> {};

// Bits per byte are 1 start bit, plus data bits, plus 1 if there is parity, plus stop bits. Byte
// time is those bits divided by the baud rate, in nanoseconds, rounded to the nearest. For
// "19200,n,7,1.5": 1 + 7 + 0 + 1.5 = 9.5 bits, and 9.5 / 19200 s = 494791.67 ns, so 494792.
TEST_P(LineTiming, CountsStartDataParityAndStopBits) {
    const LineSettings line = parseLine(GetParam().text);
    EXPECT_DOUBLE_EQ(bitsPerByte(line), GetParam().bits);
    EXPECT_EQ(byteTime(line).count(), GetParam().nanosPerByte);
}

INSTANTIATE_TEST_SUITE_P(Lines, LineTiming,
                         ::testing::Values(LineCase{"9600,E,8,2", 12, 1250000},
                                           LineCase{"9600", 10, 1041667},
                                           LineCase{"19200,n,7,1.5", 9.5, 494792},
                                           LineCase{"1200,O,8,1", 11, 9166667}));

TEST(LineTiming, MalformedSettingsAreRefused) {
    // Refused: empty or non-numeric text, a missing stop-bit field, an unknown parity letter, 9
    // data bits, 3 stop bits, a baud of 10 and a fifth field.
    for (const char* text : {"", "abc", "9600,E,8", "9600,X,8,1", "9600,E,9,1", "9600,E,8,3",
                             "10,N,8,1", "9600,E,8,2,1"})
        EXPECT_THROW(parseLine(text), std::invalid_argument) << text;
}

TEST(StateFile, ListsEveryVariableSigned) {
    const std::string text =
        row("a", 3, 'A', 12) + "\n" + row("i", 7, 'I', 3) + "\n" + row("d", 2, 'D', 4);
    Variables vars(parseUiDefinition(text));
    vars.set(vars.find('A', 12), static_cast<std::uint16_t>(-1234));
    vars.set(vars.find('I', 3), 40000);
    vars.set(vars.find('D', 4), 7);
    EXPECT_EQ(stateText(vars), "A 12 -1234\nI 3 -25536\nD 4 1\n");
}

TEST(StateFile, ValuesFileErrorsNameTheLine) {
    const std::string dir = ::testing::TempDir();
    const std::string path = dir + "/values.txt";
    Variables vars(parseUiDefinition(row("a", 3, 'A', 12)));
    for (const char* bad : {"X 12 1", "A 0 1", "A 12 70000", "D 4 2", "A 12", "A 12 1 extra"}) {
        FILE* f = std::fopen(path.c_str(), "w");
        std::fprintf(f, "; values\n\n%s\n", bad);
        std::fclose(f);
        try {
            applyValuesFile(path, vars);
            ADD_FAILURE() << bad << " accepted";
        } catch (const std::runtime_error& e) {
            EXPECT_NE(std::string(e.what()).find("values.txt:3:"), std::string::npos) << e.what();
        }
    }
    FILE* f = std::fopen(path.c_str(), "w");
    std::fputs("A 12 -5\r\nA 13 1\r\n", f);
    std::fclose(f);
    // CRLF endings and a negative value are accepted. A 13 is not in the definition, so it comes
    // back in the returned list and changes nothing.
    EXPECT_EQ(applyValuesFile(path, vars).size(), 1u)
        << "the unknown variable is reported, not fatal";
    EXPECT_EQ(stateText(vars), "A 12 -5\n");
}

std::string contentOf(const std::string& path) {
    // Reads the whole file as raw bytes. CRLF is kept, so the comparison below is exact.
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

// The state file goes only where a regular file or nothing is; anything else
// at the path, or at its temporary name, stays as it was and the write fails
// at once (a pipe would otherwise hold it for ever).
TEST(StateFile, IsWrittenOnlyOverARegularFileOrWhereNothingIs) {
    namespace fs = std::filesystem;
    // The directory name includes the process id, so parallel runs do not share it. Anything left
    // from an earlier run is removed first.
    const fs::path dir = fs::path(::testing::TempDir()) / ("state_" + std::to_string(::getpid()));
    fs::remove_all(dir);
    fs::create_directories(dir);
    std::ofstream(dir / "elsewhere.txt") << "keep";
    Variables vars(parseUiDefinition(row("a", 3, 'A', 12)));
    const std::string state = stateText(vars);

    // Each case prepares the path, or its ".tmp" sibling, and says whether writeStateFile must
    // succeed there.
    const struct {
        const char* name;
        std::function<void(const fs::path&)> make;
        bool written;
    } cases[] = {
        {"nothing", [](const fs::path&) {}, true},
        {"a regular file", [](const fs::path& p) { std::ofstream(p) << "old"; }, true},
        {"a stale temporary file",
         [](const fs::path& p) { std::ofstream(p.string() + ".tmp") << "half"; }, true},
        {"a link to a file elsewhere",
         [&](const fs::path& p) { fs::create_symlink(dir / "elsewhere.txt", p); }, false},
        {"a pipe", [](const fs::path& p) { ASSERT_EQ(::mkfifo(p.c_str(), 0600), 0); }, false},
        {"a folder", [](const fs::path& p) { fs::create_directory(p); }, false},
        {"a pipe at the temporary name",
         [](const fs::path& p) { ASSERT_EQ(::mkfifo((p.string() + ".tmp").c_str(), 0600), 0); },
         false},
    };
    int n = 0;
    for (const auto& c : cases) {
        const fs::path path = dir / ("s" + std::to_string(++n) + ".txt");
        c.make(path);
        // lstat does not follow links, so a symlink's own inode and mode are recorded, not those
        // of its target.
        struct stat before {};
        const bool existed = ::lstat(path.c_str(), &before) == 0;
        // An empty string means the file was written. Any other text is the reason for refusing.
        const std::string why = writeStateFile(path.string(), vars);
        EXPECT_EQ(why.empty(), c.written) << c.name << ": " << why;
        if (c.written) {
            EXPECT_EQ(contentOf(path.string()), state) << c.name;
            // After a successful write no ".tmp" entry may remain. symlink_status also catches a
            // dangling link.
            EXPECT_FALSE(fs::exists(fs::symlink_status(path.string() + ".tmp"))) << c.name;
            continue;
        }
        struct stat after {};
        // A refused write must leave the path existing exactly as before, with the same inode and
        // mode, so nothing was replaced or created.
        ASSERT_EQ(::lstat(path.c_str(), &after), existed ? 0 : -1) << c.name;
        if (existed) {
            EXPECT_EQ(after.st_ino, before.st_ino) << c.name << " is left where it was";
            EXPECT_EQ(after.st_mode, before.st_mode) << c.name;
        }
    }
    // The link target still holds "keep", so no write went through the symlink.
    EXPECT_EQ(contentOf((dir / "elsewhere.txt").string()), "keep");
    fs::remove_all(dir);
}

struct AddressCase {
    const char* name;
    const char* text;
    // An empty address list marks a case that must be refused. Its message is then compared after
    // the "--address: " prefix.
    std::vector<std::uint8_t> addresses; // empty: refused
    const char* message = "";
};

class AddressOption : public ::testing::TestWithParam<AddressCase> {};

TEST_P(AddressOption, GivesTheControllersOrSaysWhatIsWrong) {
    const AddressCase& c = GetParam();
    if (!c.addresses.empty()) {
        EXPECT_EQ(parseAddresses(c.text), c.addresses);
        return;
    }
    try {
        parseAddresses(c.text);
        ADD_FAILURE() << "'" << c.text << "' accepted";
    } catch (const std::invalid_argument& e) {
        EXPECT_EQ(std::string(e.what()), std::string("--address: ") + c.message);
    }
}

// Ranges expand inclusively, and items keep the order given. A lone address may be up to 255, but
// in a list every address must be at most 207. Any address given twice is refused, including
// through overlapping ranges.
INSTANTIATE_TEST_SUITE_P(
    Options, AddressOption,
    ::testing::Values(
        AddressCase{"One", "7", {7}}, AddressCase{"OneZero", "0", {0}},
        AddressCase{"OneAboveTheBusAsBefore", "255", {255}},
        AddressCase{"List", "3,17,200", {3, 17, 200}},
        AddressCase{"RangeAndOne", "1-4,9", {1, 2, 3, 4, 9}},
        AddressCase{"OrderKept", "9,0-1,207", {9, 0, 1, 207}},
        AddressCase{"RangeOfOne", "5-5", {5}},
        AddressCase{"Empty", "", {}, "give an address, or a list such as 3,17,200 or 1-4,9"},
        AddressCase{"Text", "abc", {}, "'abc' is not a number from 0 to 255"},
        AddressCase{"OneAbove255", "256", {}, "'256' is not a number from 0 to 255"},
        AddressCase{"TextInAList", "3,x", {}, "'x' is not an address or a range such as 1-4"},
        AddressCase{"Negative", "-3", {}, "'-3' is not an address or a range such as 1-4"},
        AddressCase{"OpenRange", "1-", {}, "'1-' is not an address or a range such as 1-4"},
        AddressCase{"AboveTheBus",
                    "3,208",
                    {},
                    "208 is above 207, the highest address of a controller on a bus"},
        AddressCase{"RangeAboveTheBus",
                    "200-300",
                    {},
                    "the range 200-300 runs above 207, the highest address of a controller on a "
                    "bus"},
        AddressCase{"Backwards", "9-4", {}, "the range 9-4 runs backwards"},
        AddressCase{"Twice", "3,17,3", {}, "3 is given twice"},
        AddressCase{"RangesOverlap", "1-4,3-5", {}, "3 is given twice"},
        AddressCase{"EmptyItem", "3,,17", {}, "an empty item in '3,,17'"},
        AddressCase{"TrailingComma", "3,", {}, "an empty item in '3,'"}),
    [](const auto& info) { return std::string(info.param.name); });

// Prepends a program name and the required "--ui UI.csv", so each case lists only the options
// under test.
Options optionsOf(std::vector<const char*> args) {
    args.insert(args.begin(), {"kvr630sim", "--ui", "UI.csv"});
    return parseOptions(static_cast<int>(args.size()), args.data());
}

TEST(Options, VersionListsGoToTheAddressesInTheirOrder) {
    // A comma list is matched to the addresses by position, and a single value applies to every
    // controller. An option left out keeps the VersionInfo default. With several controllers, each
    // state file gets "-address" before its extension, for example run/state-17.txt.
    const Options o = optionsOf({"--firmware", "11,12,13", "--address", "3,17,200", "--product",
                                 "205", "--variant", "A,a,B", "--state", "run/state.txt"});
    ASSERT_EQ(o.controllers.size(), 3u);
    const unsigned firmware[] = {11, 12, 13};
    const std::uint8_t variant[] = {'A', 'a', 'B'};
    for (std::size_t i = 0; i < 3; ++i) {
        const ControllerSetup& c = o.controllers[i];
        EXPECT_EQ(c.version.firmware, firmware[i]) << i;
        EXPECT_EQ(c.version.product, 205u) << "one value for all";
        EXPECT_EQ(c.version.variant, variant[i]) << i;
        EXPECT_EQ(c.version.hardware, VersionInfo{}.hardware);
        EXPECT_EQ(c.stateFile, "run/state-" + std::to_string(c.address) + ".txt");
    }

    // With one controller the state path is used unchanged. A variant of "," is that character,
    // not an empty list.
    const Options one = optionsOf({"--address", "7", "--state", "run/state.txt", "--variant", ","});
    ASSERT_EQ(one.controllers.size(), 1u);
    EXPECT_EQ(one.controllers[0].address, 7);
    EXPECT_EQ(one.controllers[0].stateFile, "run/state.txt") << "one controller keeps its file";
    EXPECT_EQ(one.controllers[0].version.variant, ',') << "a lone comma is the variant itself";
}

TEST(Options, AVersionListOfTheWrongLengthIsRefused) {
    const struct {
        std::vector<const char*> args;
        const char* message;
    } cases[] = {
        {{"--address", "3,17,200", "--key", "1,2"},
         "--key: 2 values for 3 addresses; give one value for all, or one per address in the "
         "order of --address"},
        {{"--hardware", "1,2"}, "--hardware: 2 values for 1 address"},
        {{"--address", "1-2", "--variant", "A,B,C"}, "--variant: 3 values for 2 addresses"},
        {{"--address", "1-2", "--variant", "AB,C"},
         "--variant: give one character, or one per address separated by commas"},
        {{"--address", "1-2", "--product", "1,208"},
         "--product: '208' is not a number from 0 to 207"},
    };
    for (const auto& c : cases) {
        try {
            optionsOf(c.args);
            ADD_FAILURE() << c.message << ": accepted";
        } catch (const std::invalid_argument& e) {
            EXPECT_NE(std::string(e.what()).find(c.message), std::string::npos) << e.what();
        }
    }
}

TEST(StateFile, EachControllerOfABusHasItsOwnFile) {
    // "-17" goes before the last extension of the file name only. A dot in a directory name or a
    // leading dot is not an extension, so run.d/state gives run.d/state-17 and run/.state gives
    // run/.state-17.
    const std::pair<const char*, const char*> cases[] = {
        {"state.txt", "state-17.txt"},
        {"state", "state-17"},
        {"run.d/state", "run.d/state-17"},
        {"run/.state", "run/.state-17"},
        {"run/state.tar.gz", "run/state.tar-17.gz"},
    };
    for (const auto& [path, expected] : cases)
        EXPECT_EQ(controllerStatePath(path, 17), expected) << path;
}

// Controllers on a bus start apart by their address, so a read shows which
// one answered; a lone controller starts as it always did.
TEST(Variables, ABusControllerStartsShiftedByItsAddress) {
    // A 21 has 1 decimal, A 5 has 3 and I 2 has 0. all() returns A 5 before A 21, although the
    // text lists them the other way.
    const UiDefinition def =
        parseUiDefinition(row("a", 3, 'A', 21) + "\n" + row("big", 3, 'A', 5, 255, 3) + "\n" +
                          row("i", 3, 'I', 2, 255, 0) + "\n" + row("d", 3, 'D', 4));
    const auto values = [&](unsigned shift) {
        const Variables vars(def, shift);
        std::vector<long> v;
        for (const Variable& var : vars.all())
            v.push_back(var.type == 'D' ? var.value : static_cast<std::int16_t>(var.value));
        return v;
    };
    // A 5, A 21, I 2, D 4: 10 + (address x 7) mod 50, times 10 per decimal,
    // at most 32767.
    EXPECT_EQ(values(0), (std::vector<long>{32767, 570, 24, 0}));
    // With a shift, A 21 and I 2 gain the shift. The capped A 5 instead loses it. D 4 reads 1 at
    // shift 17 and 0 at shifts 0 and 200.
    EXPECT_EQ(values(17), (std::vector<long>{32767 - 17, 587, 41, 1}));
    EXPECT_EQ(values(200), (std::vector<long>{32767 - 200, 770, 224, 0}));
}

// --clamp: the controller takes a write outside its own limits, says so with
// an acknowledgement, and keeps the nearest limit; single writes and packets
// alike.
TEST(Clamp, AWriteOutsideTheLimitsIsAcknowledgedAndKeepsTheNearest) {
    // The text is a type letter, an address, "=", then low ".." high.
    const ClampRule rule = parseClamp("A21=-50..500");
    EXPECT_EQ(rule.type, 'A');
    EXPECT_EQ(rule.address, 21);
    EXPECT_EQ(rule.low, -50);
    EXPECT_EQ(rule.high, 500);
    Variables vars(parseUiDefinition(row("a", 3, 'A', 21) + "\n" + row("b", 3, 'A', 22)));
    ASSERT_TRUE(vars.clamp('A', 21, rule.low, rule.high));
    // clamp returns false for a variable that is not in the definition.
    EXPECT_FALSE(vars.clamp('A', 30, 0, 1));
    // The request below is for controller 1, the number the responder was made with.
    Responder responder(vars, 1, VersionInfo{});
    const auto write = [&](Request::Kind kind, std::vector<std::uint16_t> values) {
        Request r{kind, 1, 'A', 21, std::move(values)};
        return responder.handle(r).bytes;
    };
    const auto value = [&](std::uint8_t address) {
        return static_cast<std::int16_t>(vars.all()[vars.find('A', address)].value);
    };
    // 600 is above 500, yet the answer is a plain ACK and the stored value becomes 500. The next
    // write of -60 likewise becomes -50.
    EXPECT_EQ(write(Request::Kind::WriteOne, {600}), Bytes{kvr::protocol::ACK});
    EXPECT_EQ(value(21), 500);
    EXPECT_EQ(write(Request::Kind::WriteOne, {static_cast<std::uint16_t>(-60)}),
              Bytes{kvr::protocol::ACK});
    EXPECT_EQ(value(21), -50);
    // A packet starting at A 21 writes A 21 and then A 22. Only the first value is clamped.
    EXPECT_EQ(write(Request::Kind::WritePacket, {42, 999}), Bytes{kvr::protocol::ACK});
    EXPECT_EQ(value(21), 42);
    EXPECT_EQ(value(22), 999) << "only the clamped variable is limited";
}

TEST(Clamp, AMalformedLimitIsRefused) {
    // Refused: empty text, no limits, an unknown type letter, addresses 0 and 256, low above high,
    // 40000 beyond the signed 16-bit range, non-numeric limits, "-" instead of ".." and a
    // non-numeric address.
    for (const char* text : {"", "A21", "X21=0..1", "A0=0..1", "A256=0..1", "A21=5..1",
                             "A21=0..40000", "A21=a..b", "A21=0-1", "Afoo=0..1"})
        EXPECT_THROW(parseClamp(text), std::invalid_argument) << text;
}

} // namespace
