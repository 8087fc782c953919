// The installed operator program in batch mode against the simulator, without
// a display: files, the simulator's state and exit codes.

#include "e2e_support.h"
#include "kvr/app/numbers.h"
#include "kvr/app/sinks.h"
#include "kvr/app/uifile.h"
#include "kvr/textfile.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <csignal>
#include <fcntl.h>
#include <filesystem>
#include <gtest/gtest.h>
#include <map>
#include <sstream>
#include <sys/file.h>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>

using namespace kvr;
using namespace kvr::app;

namespace {

using State = std::map<std::pair<char, int>, int>;

// A name in the 20 columns of a parameter file line.
std::string padded(std::string text, std::size_t width) {
    // Grows the text to the width with spaces and never cuts it: "No such name" (12 characters)
    // gains 8 spaces, while a name longer than 20 comes back whole.
    text.resize(std::max(width, text.size()), ' ');
    return text;
}

// A state file, or a values file with its comment lines.
State readState(const std::string& path) {
    // Each line that starts with a type letter, an address and a value sets one entry. Any other
    // line, such as a comment or a blank line, fails the extraction and is skipped. A key that
    // comes twice keeps its last value.
    State state;
    std::istringstream in(simdriver::readFile(path));
    for (std::string l; std::getline(in, l);) {
        std::istringstream fields(l);
        char type;
        int address, value;
        if (fields >> type >> address >> value) state[{type, address}] = value;
    }
    return state;
}

// A row is a parameter only if it lies in windows 3 to 7 and is of type A or I.
bool isParameter(const TUIWinDefRow& row) {
    return row.windowIndex >= 3 && row.windowIndex <= 7 && (row.type == 'A' || row.type == 'I');
}

class BatchRun : public ::testing::Test {
  protected:
    void SetUp() override {
        // Loads the definition from the DATA folder of this test's copy of the program. An ASSERT
        // in SetUp stops the test before its body runs.
        ui_ = std::make_unique<TUIFile>(program_.path() + "/", "DATA", messages_, log_);
        ui_->setFileName("UI.csv");
        ASSERT_TRUE(ui_->load());
    }

    // The parameter rows in the order a parameter file holds them.
    std::vector<TUIWinDefRow> parameterRows() const {
        // Scans the rows once per window, 3 to 7, so rows come out grouped by window and in file
        // order within each window. isParameter allows only these windows, so each row is pushed
        // at most once. Every index-keyed map in these tests counts positions in this vector.
        std::vector<TUIWinDefRow> rows;
        for (int window = 3; window <= 7; ++window)
            for (const auto& row : ui_->rows())
                if (row.windowIndex == window && isParameter(row)) rows.push_back(row);
        return rows;
    }

    // A parameter file line: name, value text, units.
    static std::string line(const TUIWinDefRow& row, int raw) {
        // "%20s" right-aligns the name in 20 columns and pads only when it is shorter. The value
        // goes left-aligned in 7 columns, then a space, the units and CRLF. snprintf cuts a line
        // longer than the 127 characters the buffer holds.
        char buf[128];
        std::snprintf(buf, sizeof buf, "%20s%-7s %s\r\n", row.name.c_str(),
                      scaledText(static_cast<std::int16_t>(raw), row.decimals).c_str(),
                      row.units.c_str());
        return buf;
    }

    // Writes DATA/<name> with a value for every parameter row.
    void writeParameterFile(const std::string& name, const std::map<int, int>& rawByRow) {
        // Every line goes under one [ANY] title. A row whose index is absent from rawByRow is
        // written with raw 0.
        std::string text = "[ANY]\r\n";
        const auto rows = parameterRows();
        for (std::size_t i = 0; i < rows.size(); ++i)
            text +=
                line(rows[i],
                     rawByRow.count(static_cast<int>(i)) ? rawByRow.at(static_cast<int>(i)) : 0);
        simdriver::writeFile(program_.file("DATA/" + name), text);
    }

    // The writes the simulator received, in order: type letter and address.
    std::vector<std::pair<char, int>> receivedWrites() const {
        // Reads the simulator's standard error file from the start, so each call returns every
        // write made since the simulator started, not only the last run's.
        std::vector<std::pair<char, int>> writes;
        std::istringstream in(simdriver::readFile(program_.file("sim.err")));
        for (std::string l; std::getline(in, l);) {
            // Counts only lines that show a received frame beginning with byte 02 and that the
            // simulator labels "write one"; reads and other traffic are dropped.
            if (l.find(" RX 02 ") == std::string::npos || l.find("write one") == std::string::npos)
                continue;
            // The four hex fields after " RX " are the start byte, the controller's address, the
            // command and the index. The command byte becomes the type letter, and the parameter
            // address is the index minus 0x30, kept in one byte: index 0x35 gives 5.
            std::istringstream bytes(l.substr(l.find(" RX ") + 4));
            unsigned stx, addr, cmd, index;
            bytes >> std::hex >> stx >> addr >> cmd >> index;
            writes.emplace_back(static_cast<char>(cmd), static_cast<int>((index - 0x30) & 0xFF));
        }
        return writes;
    }

    // DATA/<name> holds every settable value of the simulator's state, each in
    // the section of its window.
    void expectWholeFile(const std::string& name, const std::string& stateFile = "state.txt") {
        // The state file gives the value each row should show. state.at throws, and so fails the
        // test, for a parameter row the simulator does not hold.
        const State state = readState(program_.file(stateFile));
        const std::vector<std::string> lines =
            splitLines(simdriver::readFile(program_.file("DATA/" + name)));
        std::vector<std::string> titles;
        std::vector<std::string> valueLines;
        // Lines that start with '[' are section titles and other non-empty lines are value lines.
        // Blank lines are ignored, so the layout may have empty lines between sections.
        for (const auto& l : lines) {
            if (!l.empty() && l[0] == '[')
                titles.push_back(l);
            else if (!l.empty())
                valueLines.push_back(l);
        }
        // The titles must be the mode names in the definition's order, then [COMMON], and nothing
        // else.
        std::vector<std::string> expectedTitles;
        for (const auto& title : ui_->modeNames())
            expectedTitles.push_back("[" + title + "]");
        expectedTitles.push_back("[COMMON]");
        EXPECT_EQ(titles, expectedTitles);

        const auto rows = parameterRows();
        ASSERT_EQ(valueLines.size(), rows.size());
        for (std::size_t i = 0; i < rows.size(); ++i) {
            const int expected = state.at({rows[i].type, rows[i].address});
            // The saved line is compared with the expected text cut to its own length, so the CRLF
            // that line() appends does not count against a line already split from its line end.
            EXPECT_EQ(valueLines[i], line(rows[i], expected).substr(0, valueLines[i].size()))
                << rows[i].name;
        }
    }

    // Everything the program wrote to its log folder.
    std::string logText() const {
        std::string text;
        // Directory order is unspecified, so the joined text serves only for substring searches,
        // not for order.
        for (const auto& entry : std::filesystem::directory_iterator(program_.file("LOG")))
            text += simdriver::readFile(entry.path().string());
        return text;
    }

    e2e::ProgramDir program_;
    StderrMessages messages_;
    JotBoxLog log_;
    std::unique_ptr<TUIFile> ui_;
};

TEST_F(BatchRun, ReadSavesEverySettableValueInItsSection) {
    // Starts the simulator from the known values file, so every parameter row has a value to save.
    program_.startSimulator({"--init", KVR_SIM_VALUES});
    e2e::ProgramRun run = program_.run({"/Rread.cfg", "/X"});
    ASSERT_EQ(run.exitCode, 0) << run.err;
    EXPECT_NE(run.err.find("batch ended: OK"), std::string::npos) << run.err;
    expectWholeFile("read.cfg");
}

// The adapter is pulled out for two seconds in the middle of the read (the
// simulator's port vanishes and comes back under the same link): the read
// waits for it and saves the whole file.
TEST_F(BatchRun, AReadAcrossAShortOutageSavesTheWholeFile) {
    // The simulator's port vanishes at the sixth occasion counted by the fault and stays away 2000
    // ms before it returns under the same link.
    program_.startSimulator({"--init", KVR_SIM_VALUES, "--fault", "vanish:nth=6,ms=2000"});
    e2e::ProgramRun run = program_.run({"/Rread.cfg", "/X"});
    ASSERT_EQ(run.exitCode, 0) << run.err;
    // The "gone" event must already be in the simulator's output when the run ends, so 100 ms of
    // waiting is enough.
    EXPECT_TRUE(program_.simulator().waitFor("gone", std::chrono::milliseconds(100)))
        << "the port vanished during the read";
    expectWholeFile("read.cfg");
    const std::string log = logText();
    // The log must hold both the loss of the device and a later opening of COM1, which shows the
    // read resumed on the returned port.
    EXPECT_NE(log.find("TProtocol:PORT NOT USABLE COM1: DEVICE LOST (UNPLUGGED)"),
              std::string::npos);
    EXPECT_NE(log.find("TProtocol:PORT OPEN COM1"), std::string::npos);
}

// A port the batch cannot use ends it with the port and the cause, within
// the time its request's tries take, not as a time-out.
struct UnusablePortCase {
    // Names the case in test names and failure output, through PrintTo and the suite's name
    // generator.
    const char* name;
    const char*
        linkTo; // what dev/COM1 leads to; nullptr: another program holds the simulator's port
    // The cause text as the program prints it after "COM1: ".
    const char* because; // in the string table's first column
};

void PrintTo(const UnusablePortCase& c, std::ostream* os) {
    *os << c.name;
}

class BatchOnUnusablePort : public BatchRun,
                            public ::testing::WithParamInterface<UnusablePortCase> {};

TEST_P(BatchOnUnusablePort, EndsNamingThePortAndTheCause) {
    const UnusablePortCase& c = GetParam();
    // Stays -1 unless this test opens the simulator's port itself to hold it.
    int holder = -1;
    if (!c.linkTo) {
        program_.startSimulator();
        holder = ::open(program_.simulator().slavePath().c_str(), O_RDWR | O_NOCTTY);
        // The exclusive non-blocking lock must succeed. Without it the case would not be testing a
        // held port, so the test stops.
        ASSERT_GE(holder, 0);
        ASSERT_EQ(::flock(holder, LOCK_EX | LOCK_NB), 0);
    } else {
        std::filesystem::create_directories(program_.file("dev"));
        // The link is created in the copy's dev folder with no simulator running, so COM1 leads
        // only to the case's target.
        std::filesystem::create_symlink(c.linkTo, program_.file("dev/COM1"));
    }
    // Only the program's run is timed, not the setup of the port.
    const auto start = std::chrono::steady_clock::now();
    e2e::ProgramRun run = program_.run({"/Rread.cfg", "/X"});
    const auto took = std::chrono::steady_clock::now() - start;
    // Releases the lock as soon as the run has ended, before the checks, so a failing expectation
    // leaves no descriptor held.
    if (holder >= 0) ::close(holder);
    EXPECT_EQ(run.exitCode, 1) << run.err;
    const std::string cause = std::string("COM1: ") + c.because;
    EXPECT_NE(run.err.find("ATTENZIONE: " + cause), std::string::npos) << run.err;
    // The same cause must appear both as the warning and in the batch's closing line with
    // BatchError 6.
    EXPECT_NE(run.err.find("batch ended: " + cause + " (BatchError 6)"), std::string::npos)
        << run.err;
    // The failure must come from the port check, not from waiting for a controller that cannot
    // answer.
    EXPECT_EQ(run.err.find("T.O. WAITING ANSWER"), std::string::npos) << run.err;
    // Nine seconds leaves about two over the seven of the request's tries; a time-out path would
    // run past it.
    EXPECT_LT(took, std::chrono::seconds(9)) << "about seven seconds of tries and the start";
}

// Each case's name field becomes the test's name.
INSTANTIATE_TEST_SUITE_P(
    BatchRun, BatchOnUnusablePort,
    ::testing::Values(
        UnusablePortCase{"HeldByAnotherProgram", nullptr, "OCCUPATA, IN USO DA UN ALTRO PROGRAMMA"},
        UnusablePortCase{"LinkToAMissingDevice", "/dev/no-such-adapter",
                         "DISPOSITIVO NON PRESENTE"},
        UnusablePortCase{"LinkToARegularFile", "../IN/KVR630UI.cfg",
                         "NON E' UN DISPOSITIVO SERIALE (FILE)"},
        UnusablePortCase{
            "LinkToDevZero", "/dev/zero",
            "NON E' UN DISPOSITIVO SERIALE (DISPOSITIVO A CARATTERI, NON UN TERMINALE)"}),
    [](const auto& info) { return std::string(info.param.name); });

// /D marks a COM number that leads to something other than a serial device
// with what it is, beside the simulator's port, which it lists as it is.
TEST_F(BatchRun, ThePortListMarksAComNumberThatLeadsToNoSerialDevice) {
    // The simulator run gives COM1. The links below go into dev without creating it, so
    // create_symlink throws unless the copy's dev folder already exists at this point.
    program_.startSimulator();
    const struct {
        int port;
        const char* linkTo;
        const char* because;
    } cases[] = {
        {2, "/dev/zero",
         "NON E' UN DISPOSITIVO SERIALE (DISPOSITIVO A CARATTERI, NON UN TERMINALE)"},
        {3, "/dev/null",
         "NON E' UN DISPOSITIVO SERIALE (DISPOSITIVO A CARATTERI, NON UN TERMINALE)"},
        {4, "../IN/KVR630UI.cfg", "NON E' UN DISPOSITIVO SERIALE (FILE)"},
        {5, "../DATA", "NON E' UN DISPOSITIVO SERIALE (CARTELLA)"},
    };
    // COM2 to COM5 each lead to something that is not a serial device: two character devices, a
    // regular file and a folder.
    for (const auto& c : cases)
        std::filesystem::create_symlink(c.linkTo,
                                        program_.file("dev/COM" + std::to_string(c.port)));
    // /D lists the COM numbers and must still end with exit code 0 despite the bad entries.
    const e2e::ProgramRun run = program_.run({"/D"});
    EXPECT_EQ(run.exitCode, 0) << run.err;
    std::map<std::string, std::string> lines; // "COM1" -> its line
    std::istringstream in(run.out);
    for (std::string line; std::getline(in, line);)
        if (line.rfind("COM", 0) == 0) lines[line.substr(0, line.find(' '))] = line;
    ASSERT_TRUE(lines.count("COM1")) << run.out;
    // COM1 must show the simulator's pseudo-terminal path and carry none of the "NON E'" markings.
    EXPECT_NE(lines["COM1"].find(program_.simulator().slavePath()), std::string::npos) << run.out;
    EXPECT_EQ(lines["COM1"].find("NON E'"), std::string::npos) << run.out;
    for (const auto& c : cases) {
        const std::string com = "COM" + std::to_string(c.port);
        // operator[] inserts an empty line for a missing COM number, so its absence fails the find
        // instead of throwing.
        const std::string& line = lines[com];
        EXPECT_NE(line.find(com + ": " + c.because), std::string::npos) << c.linkTo << "\n"
                                                                        << run.out;
    }
}

// Run as from a service (no display, no XDG_RUNTIME_DIR): Qt's warnings about
// that go to the log, and standard error holds only the batch's lines.
TEST_F(BatchRun, WithoutADisplayStandardErrorHoldsOnlyTheProgramsLines) {
    program_.startSimulator();
    e2e::ProgramRun run = program_.run({"/Rread.cfg", "/X"});
    ASSERT_EQ(run.exitCode, 0) << run.err;
    // Every line of standard error must begin with "batch", so no Qt warning may reach it.
    const std::vector<std::string> lines = splitLines(run.err);
    ASSERT_FALSE(lines.empty());
    for (const auto& l : lines)
        EXPECT_EQ(l.rfind("batch", 0), 0u) << l;

    std::string log;
    for (const auto& entry : std::filesystem::directory_iterator(program_.file("LOG")))
        log += simdriver::readFile(entry.path().string());
    // The run has no XDG_RUNTIME_DIR, so Qt's warning must be in the log instead.
    EXPECT_NE(log.find("QT warning: QStandardPaths: XDG_RUNTIME_DIR not set"), std::string::npos)
        << log;
}

// The log level of the configuration file: the events at every level, the
// frames from level 1 on.
TEST_F(BatchRun, TheLogHoldsTheFramesAtLevelOneOnly) {
    program_.startSimulator();
    // Runs once at level 0 and once at level 1. The LOG folder is removed before each pass, so
    // each pass checks only its own log.
    for (const int level : {0, 1}) {
        std::filesystem::remove_all(program_.file("LOG"));
        // Rewrites the configuration with the DATA and LOG folders and a second field in OTHER set
        // to the level under test.
        simdriver::writeFile(program_.file("IN/KVR630UI.cfg"),
                             "#FIELDS 2 DIRECTORIES\r\nDATA LOG\r\n#FIELDS 2 OTHER\r\n1 " +
                                 std::to_string(level) + "\r\n");
        e2e::ProgramRun run = program_.run({"/Rread.cfg", "/X"});
        ASSERT_EQ(run.exitCode, 0) << run.err;
        const std::string log = logText();
        // Events appear at both levels.
        EXPECT_NE(log.find("BEGIN APPLICATION"), std::string::npos) << level;
        EXPECT_NE(log.find("batch ended: OK"), std::string::npos) << level;
        EXPECT_NE(log.find("PROTOCOL END"), std::string::npos) << level;
        // Frame and protocol trace lines must be present exactly when the level is 1.
        EXPECT_EQ(log.find("Frame Len: ") != std::string::npos, level == 1) << level;
        EXPECT_EQ(log.find("Protocol:Tx:") != std::string::npos, level == 1) << level;
        EXPECT_EQ(log.find("DXIF:DXLNKEnq5Req") != std::string::npos, level == 1) << level;
    }
}

TEST_F(BatchRun, WriteSendsEveryValueHighestAddressFirstIntegerBeforeAnalog) {
    program_.startSimulator();
    // Raw values 100, 103, 106, and so on, differ for every row, so a value landing in the wrong
    // row would show.
    std::map<int, int> raw;
    const auto rows = parameterRows();
    for (std::size_t i = 0; i < rows.size(); ++i)
        raw[static_cast<int>(i)] = 100 + 3 * static_cast<int>(i);
    // Window 7 comes last in parameterRows, so its first two rows start 11 rows from the end. They
    // get 1 and 2 in place of the rising values; a mode outside what the controller takes is
    // refused, as the test with mode 9 shows.
    const int modeRow = static_cast<int>(rows.size() - 11); // window 7 starts with mode, type
    raw[modeRow] = 1;
    raw[modeRow + 1] = 2;
    writeParameterFile("set.cfg", raw);

    e2e::ProgramRun run = program_.run({"/Wset.cfg", "/X"});
    ASSERT_EQ(run.exitCode, 0) << run.err;

    // After the write, every parameter row in the simulator holds the raw value the file gave it.
    const State state = readState(program_.file("state.txt"));
    for (std::size_t i = 0; i < rows.size(); ++i)
        EXPECT_EQ(state.at({rows[i].type, rows[i].address}), raw[static_cast<int>(i)])
            << rows[i].name;
    const auto writes = receivedWrites();
    // Exactly one write per row: none repeated and none left out.
    EXPECT_EQ(writes.size(), rows.size());
    for (std::size_t i = 1; i < writes.size(); ++i) {
        const auto& [t1, a1] = writes[i - 1];
        const auto& [t2, a2] = writes[i];
        EXPECT_TRUE(a1 > a2 || (a1 == a2 && t1 == 'I' && t2 == 'A'))
            << t1 << a1 << " before " << t2 << a2;
    }
}

// What the simulator holds for every parameter row.
State parameterValues(const State& state, const std::vector<TUIWinDefRow>& rows) {
    // Keeps only the parameter rows from a state, so other entries in the state file do not affect
    // equality. .at throws if a row is missing.
    State values;
    for (const auto& row : rows)
        values[{row.type, row.address}] = state.at({row.type, row.address});
    return values;
}

TEST_F(BatchRun, AOneLineFileChangesExactlyThatParameter) {
    program_.startSimulator({"--init", KVR_SIM_VALUES});
    const auto rows = parameterRows();
    // The last parameter row is the one to change.
    const TUIWinDefRow& target = rows.back();
    State expected = parameterValues(readState(program_.file("state.txt")), rows);
    // Picks 4 when the row already holds 3 and 3 otherwise, so the write always changes the value.
    const int value = expected.at({target.type, target.address}) == 3 ? 4 : 3;
    // The file holds one [COMMON] line for the target and nothing else.
    simdriver::writeFile(program_.file("DATA/one.cfg"), "[COMMON]\r\n" + line(target, value));
    expected[{target.type, target.address}] = value;

    e2e::ProgramRun run = program_.run({"/Wone.cfg", "/X"});
    ASSERT_EQ(run.exitCode, 0) << run.err;
    // All other parameter rows keep their values exactly.
    EXPECT_EQ(parameterValues(readState(program_.file("state.txt")), rows), expected);
    EXPECT_EQ(receivedWrites().size(), 1u);
    // The summary counts 1 written and every other row as absent from the file, with no unknown
    // lines: for 40 rows, "39 not in the file".
    EXPECT_NE(run.err.find("1 rows written, " + std::to_string(rows.size() - 1) +
                           " not in the file (left as they are), 0 lines naming no row"),
              std::string::npos)
        << run.err;
}

TEST_F(BatchRun, AnEmptyFileFailsAndChangesNothing) {
    program_.startSimulator({"--init", KVR_SIM_VALUES});
    const State before = readState(program_.file("state.txt"));
    // An empty file names no parameter at all.
    simdriver::writeFile(program_.file("DATA/empty.cfg"), "");
    e2e::ProgramRun run = program_.run({"/Wempty.cfg", "/X"});
    EXPECT_EQ(run.exitCode, 1) << run.err;
    // The message carries the file's full path in the copy's DATA folder.
    EXPECT_NE(
        run.err.find("IL FILE NON NOMINA ALCUN PARAMETRO: " + program_.path() + "/DATA/empty.cfg"),
        std::string::npos)
        << run.err;
    // Nothing was sent, and the parameter values are unchanged.
    EXPECT_TRUE(receivedWrites().empty());
    EXPECT_EQ(parameterValues(readState(program_.file("state.txt")), parameterRows()),
              parameterValues(before, parameterRows()));
}

TEST_F(BatchRun, AReadNeverWritesTheProgramsOwnFiles) {
    program_.startSimulator();
    // Both files are captured first, so any write by the refused reads would show below.
    const std::string setup = simdriver::readFile(program_.file("IN/KVR630UI.ini"));
    const std::string definition = simdriver::readFile(program_.file("DATA/UI.csv"));
    // One name reaches the setup file through "../IN/" and the other names the definition itself.
    // Both must be refused.
    for (const char* name : {"/R../IN/KVR630UI.ini", "/RUI.csv"}) {
        e2e::ProgramRun run = program_.run({name, "/X"});
        EXPECT_EQ(run.exitCode, 1) << run.err;
        EXPECT_NE(run.err.find("NOME DI FILE NON AMMESSO"), std::string::npos) << run.err;
    }
    EXPECT_EQ(simdriver::readFile(program_.file("IN/KVR630UI.ini")), setup);
    EXPECT_EQ(simdriver::readFile(program_.file("DATA/UI.csv")), definition);
}

// Without a display nobody could end a program that has nothing to do.
TEST_F(BatchRun, AnExitWithoutABatchSaysWhyAndEnds) {
    // Each argument list pairs /X with no usable batch, or with several, and gives the reason the
    // fatal message must carry.
    const std::pair<std::vector<std::string>, const char*> cases[] = {
        {{"/X"}, "NE' /R NE' /W"},
        {{"/Ra.cfg", "/Wb.cfg", "/X"}, "/R E /W INSIEME"},
        {{"/R", "/X"}, "/R O /W SENZA NOME DI FILE"},
        {{"/Ca.cfg", "/Ub.cfg", "/X"}, "PIU' DI UN BATCH TRA /R /W /C /U"},
        {{"/U", "/X"}, "/C O /U SENZA NOME DI FILE"},
    };
    for (const auto& [args, reason] : cases) {
        // A 20-second limit: a program that stayed up with nothing to do would run into it.
        e2e::ProgramRun run = program_.run(args, std::chrono::seconds(20));
        // Exit code 2 marks these fatal start-up errors, distinct from the 1 of a failed batch.
        EXPECT_EQ(run.exitCode, 2) << run.err;
        EXPECT_NE(run.err.find(std::string("FATAL ERROR: /X SENZA BATCH: ") + reason),
                  std::string::npos)
            << run.err;
    }
}

TEST_F(BatchRun, APipeInPlaceOfTheSetupFileIsNamedAtOnce) {
    // The setup file is replaced by a named pipe. Opening a pipe for reading waits for a writer,
    // so the program must recognise it before it tries to read.
    std::filesystem::remove(program_.file("IN/KVR630UI.ini"));
    ASSERT_EQ(::mkfifo(program_.file("IN/KVR630UI.ini").c_str(), 0644), 0);
    e2e::ProgramRun run = program_.run({"/Rread.cfg", "/X"}, std::chrono::seconds(20));
    EXPECT_EQ(run.exitCode, 2) << run.err;
    const std::size_t named =
        run.err.find("NON E' UN FILE: " + program_.path() + "/IN/KVR630UI.ini");
    EXPECT_NE(named, std::string::npos) << run.err;
    // The pipe must be named before the port-number error that follows from having no settings.
    EXPECT_LT(named, run.err.find("NUMERO DI PORTA NON CORRETTO")) << run.err;
}

TEST_F(BatchRun, APipeInPlaceOfAPictureDoesNotHoldTheProgram) {
    program_.startSimulator();
    std::filesystem::remove(program_.file("IN/Kvr6.bmp"));
    // A pipe in place of the picture may not block the start. The batch must still end with 0
    // within 30 seconds.
    ASSERT_EQ(::mkfifo(program_.file("IN/Kvr6.bmp").c_str(), 0644), 0);
    e2e::ProgramRun run = program_.run({"/Rread.cfg", "/X"}, std::chrono::seconds(30));
    EXPECT_EQ(run.exitCode, 0) << run.err;
}

TEST_F(BatchRun, AValueTheControllerRefusesEndsTheBatch) {
    program_.startSimulator();
    const auto rows = parameterRows();
    // Only the mode row, 11 from the end, gets 9; every other row gets raw 0.
    writeParameterFile("bad.cfg", {{static_cast<int>(rows.size() - 11), 9}}); // no mode 9
    e2e::ProgramRun run = program_.run({"/Wbad.cfg", "/X"});
    EXPECT_EQ(run.exitCode, 1) << run.err;
    EXPECT_NE(run.err.find("VARIAZIONE NON ESEGUITA"), std::string::npos) << run.err;
    const TUIWinDefRow& mode = rows[rows.size() - 11];
    // The program's message names the row by its trimmed name and the refused value.
    EXPECT_NE(
        run.err.find("COMMAND IGNORED BY TARGET: " + std::string(trimmed(mode.name)) + " = 9"),
        std::string::npos)
        << run.err;
}

TEST_F(BatchRun, ASilentControllerEndsTheBatchWithTheTimeOut) {
    // With rate 1 the simulator never answers, so the read can only end on the time-out.
    program_.startSimulator({"--fault", "silence:rate=1"});
    e2e::ProgramRun run = program_.run({"/Rread.cfg", "/X"});
    EXPECT_EQ(run.exitCode, 1) << run.err;
    EXPECT_NE(run.err.find("T.O. WAITING ANSWER"), std::string::npos) << run.err;
}

TEST_F(BatchRun, AMissingBatchFileEndsTheWriteWithFileNotFound) {
    program_.startSimulator();
    e2e::ProgramRun run = program_.run({"/Wnothere.cfg", "/X"});
    EXPECT_EQ(run.exitCode, 1) << run.err;
    // A write from a file that does not exist names its full path in DATA.
    EXPECT_NE(run.err.find("ATTENZIONE: FILE NON TROVATO: " + program_.file("DATA/nothere.cfg")),
              std::string::npos)
        << run.err;
}

// A name from outside that holds a terminal's escape sequence (here one that
// sets the window title) reaches standard error only as text, and the log
// holds no raw control either.
TEST_F(BatchRun, AnEscapeSequenceInAFileNameDoesNotReachTheTerminal) {
    program_.startSimulator();
    // The name holds ESC and BEL bytes around text that sets the window title.
    const std::string name = "\x1B]0;title\x07.cfg";
    writeParameterFile(name, {{0, 1}});
    e2e::ProgramRun run = program_.run({"/W" + name, "/X"});
    // Standard error must show the control bytes spelled out as \x1B and \x07.
    EXPECT_NE(run.err.find("\\x1B]0;title\\x07.cfg"), std::string::npos) << run.err;
    // No raw ESC or BEL byte may appear in standard error.
    EXPECT_EQ(run.err.find_first_of("\x1B\x07"), std::string::npos) << run.err;
    std::string jot;
    for (const auto& entry : std::filesystem::directory_iterator(program_.file("LOG")))
        jot += simdriver::readFile(entry.path().string());
    // Nor in any log file.
    EXPECT_EQ(jot.find_first_of("\x1B\x07"), std::string::npos);
}

TEST_F(BatchRun, AReadWhoseFileCannotBeWrittenFails) {
    program_.startSimulator();
    // The folder "missing" does not exist under DATA, so the read cannot save its file there.
    e2e::ProgramRun run = program_.run({"/Rmissing/read.cfg", "/X"});
    EXPECT_EQ(run.exitCode, 1) << run.err;
    EXPECT_NE(run.err.find("ATTENZIONE: FILE NON SALVATO: " + program_.path() + "/DATA/missing/"),
              std::string::npos)
        << run.err;
    // The failure to save carries BatchError 9997.
    EXPECT_NE(run.err.find("(BatchError 9997)"), std::string::npos) << run.err;
}

TEST_F(BatchRun, AMissingStringTableIsFatal) {
    // Without the string table the program stops with a fatal error and exit code 2 before any
    // batch.
    std::filesystem::remove(program_.file("IN/appstr.cfg"));
    e2e::ProgramRun run = program_.run({"/Rread.cfg", "/X"});
    EXPECT_EQ(run.exitCode, 2) << run.err;
    EXPECT_NE(run.err.find("FATAL ERROR: FILE NOT EXISTS: " + program_.path() + "/IN/appstr.cfg"),
              std::string::npos)
        << run.err;
}

TEST_F(BatchRun, InvalidSerialSettingsEndTheProgram) {
    // The setup file holds only COM 9, which the program refuses as a port number.
    simdriver::writeFile(program_.file("IN/KVR630UI.ini"), "[SERPORT]\r\nCom=9\r\n");
    e2e::ProgramRun run = program_.run({"/Rread.cfg", "/X"});
    EXPECT_EQ(run.exitCode, 2) << run.err;
    EXPECT_NE(run.err.find("NUMERO DI PORTA NON CORRETTO 9 !"), std::string::npos) << run.err;
}

// A read that fails keeps the file that was there byte for byte: a file of
// zeros would write them into the controller at the next batch write.
struct FailedReadCase {
    const char* name;
    // Empty: the case runs no simulator, so COM1 leads only to what com1 names.
    std::vector<std::string> simulator; // options; none: no simulator
    // Empty: COM1 stays as the simulator left it. "file": a link to an empty regular file.
    // Anything else: a link to that path.
    const char* com1;                   // what dev/COM1 is made to lead to, if not the simulator
    bool held;                          // another program holds the simulator's port
};

void PrintTo(const FailedReadCase& c, std::ostream* os) {
    *os << c.name;
}

class FailedRead : public BatchRun, public ::testing::WithParamInterface<FailedReadCase> {};

TEST_P(FailedRead, KeepsTheOldFileByteForByte) {
    const FailedReadCase& c = GetParam();
    // An old file with its own section, a 20-character name, a value, units and an empty last
    // line. It must survive the failed read byte for byte.
    const std::string before = "[OLD]\r\n" + std::string(20, 'x') + "   12.5 C\r\n\r\n";
    simdriver::writeFile(program_.file("DATA/plant.cfg"), before);
    int holder = -1;
    // A simulator is started only for cases that give options.
    if (!c.simulator.empty()) program_.startSimulator(c.simulator);
    // The held case locks the simulator's port the same way the unusable-port test does.
    if (c.held) {
        holder = ::open(program_.simulator().slavePath().c_str(), O_RDWR | O_NOCTTY);
        ASSERT_GE(holder, 0);
        ASSERT_EQ(::flock(holder, LOCK_EX | LOCK_NB), 0);
    }
    // A non-empty com1 replaces whatever COM1 was.
    if (*c.com1) {
        std::filesystem::create_directories(program_.file("dev"));
        // Removes any link already there. filesystem::remove returns false instead of throwing
        // when there is none.
        std::filesystem::remove(program_.file("dev/COM1"));
        if (std::string(c.com1) == "file") {
            simdriver::writeFile(program_.file("plain.txt"), "");
            std::filesystem::create_symlink(program_.file("plain.txt"), program_.file("dev/COM1"));
        } else {
            std::filesystem::create_symlink(c.com1, program_.file("dev/COM1"));
        }
    }
    e2e::ProgramRun run = program_.run({"/Rplant.cfg", "/X"});
    if (holder >= 0) ::close(holder);
    EXPECT_EQ(run.exitCode, 1) << run.err;
    // The old file must be unchanged.
    EXPECT_EQ(simdriver::readFile(program_.file("DATA/plant.cfg")), before);
    // The program must also say that the file stayed as it was, with its path.
    EXPECT_NE(run.err.find("IL FILE E' RIMASTO COM'ERA: " + program_.file("DATA/plant.cfg")),
              std::string::npos)
        << run.err;
    // Any entry whose name contains "plant.cfg." counts as a temporary file left behind.
    for (const auto& entry : std::filesystem::directory_iterator(program_.file("DATA")))
        EXPECT_EQ(entry.path().filename().string().find("plant.cfg."), std::string::npos)
            << "no temporary file left: " << entry.path();
}

// LostMidRead keeps the port away 60 seconds, long enough for the read to give up, unlike the
// two-second outage above.
INSTANTIATE_TEST_SUITE_P(
    BatchRun, FailedRead,
    ::testing::Values(FailedReadCase{"PortBusy", {"--init", KVR_SIM_VALUES}, "", true},
                      FailedReadCase{"NotATerminal", {}, "file", false},
                      FailedReadCase{"DevZero", {}, "/dev/zero", false},
                      FailedReadCase{"LostMidRead",
                                     {"--init", KVR_SIM_VALUES, "--fault", "vanish:nth=6,ms=60000"},
                                     "",
                                     false}),
    [](const auto& info) { return std::string(info.param.name); });

// The file of a batch read is a regular file in the data folder or nothing:
// a link, a pipe or a folder in its place is refused before anything is sent,
// and what it leads to stays as it was.
TEST_F(BatchRun, AReadRefusesLinksPipesAndFoldersAndLeavesTheirTargets) {
    program_.startSimulator();
    // A file outside DATA whose content must survive the refused read through a link to it.
    simdriver::writeFile(program_.file("elsewhere.txt"), "precious");
    std::filesystem::create_symlink(program_.file("elsewhere.txt"), program_.file("DATA/link.cfg"));
    std::filesystem::create_symlink(program_.file("IN/KVR630UI.ini"),
                                    program_.file("DATA/setup.cfg"));
    // A folder link from DATA to IN, so "in/KVR630UI.ini" reaches the setup file by a path inside
    // DATA.
    std::filesystem::create_directory_symlink(program_.file("IN"), program_.file("DATA/in"));
    ASSERT_EQ(::mkfifo(program_.file("DATA/fifo.cfg").c_str(), 0644), 0);
    std::filesystem::create_directories(program_.file("DATA/folder.cfg"));
    const std::string setup = simdriver::readFile(program_.file("IN/KVR630UI.ini"));
    // Each name is paired with the start of the reason the refusal must give.
    const std::pair<const char*, const char*> cases[] = {
        {"link.cfg", "E' UN COLLEGAMENTO SIMBOLICO"},
        {"setup.cfg", "E' UN COLLEGAMENTO SIMBOLICO"},
        {"in/KVR630UI.ini", "FUORI DALLA CARTELLA DATI"},
        {"fifo.cfg", "NON E' UN FILE"},
        {"folder.cfg", "NON E' UN FILE"},
    };
    for (const auto& [name, reason] : cases) {
        e2e::ProgramRun run = program_.run({std::string("/R") + name, "/X"});
        EXPECT_EQ(run.exitCode, 1) << run.err;
        // The refusal quotes the name as given and opens the parenthesis with its reason.
        EXPECT_NE(run.err.find("NOME DI FILE NON AMMESSO: " + std::string(name) + " (" + reason),
                  std::string::npos)
            << run.err;
    }
    EXPECT_EQ(simdriver::readFile(program_.file("elsewhere.txt")), "precious");
    EXPECT_EQ(simdriver::readFile(program_.file("IN/KVR630UI.ini")), setup);
    // The link and the pipe are still of their kind, not replaced by regular files.
    EXPECT_TRUE(std::filesystem::is_symlink(program_.file("DATA/link.cfg")));
    EXPECT_TRUE(std::filesystem::is_fifo(program_.file("DATA/fifo.cfg")));
    // Nothing was sent for any of the five names.
    EXPECT_TRUE(receivedWrites().empty());
}

// Values at the edges of what each row can hold go to the controller and come
// back as the same text; one step beyond is refused and nothing is written.
TEST_F(BatchRun, ValuesAtTheEdgesComeBackAsTheSameText) {
    program_.startSimulator({"--init", KVR_SIM_VALUES});
    const auto rows = parameterRows();
    // Skips the mode and type rows of window 7, whose values the controller limits, as the refused
    // mode 9 shows.
    const std::size_t modeRow = rows.size() - 11; // window 7 starts with mode, type
    std::string file = "[ANY]\r\n";
    std::map<std::string, std::string> sent;
    for (std::size_t i = 0; i < rows.size(); ++i) {
        if (i == modeRow || i == modeRow + 1) continue;
        // Rows alternate between the two ends of a 16-bit signed value: even positions get -32768
        // and odd ones get 32767.
        const int raw = i % 2 ? 32767 : -32768;
        // Records each row's value as the text the program would show for it, keyed by trimmed
        // name.
        sent[std::string(trimmed(rows[i].name))] =
            trimmed(scaledText(static_cast<std::int16_t>(raw), rows[i].decimals));
        file += line(rows[i], raw);
    }
    simdriver::writeFile(program_.file("DATA/edges.cfg"), file);
    e2e::ProgramRun write = program_.run({"/Wedges.cfg", "/X"});
    ASSERT_EQ(write.exitCode, 0) << write.err;
    // Reads everything back into another file, so the comparison uses what the controller holds.
    e2e::ProgramRun read = program_.run({"/Rback.cfg", "/X"});
    ASSERT_EQ(read.exitCode, 0) << read.err;
    std::map<std::string, std::string> back;
    // Takes lines longer than the 20-column name that are not titles and that name a row that was
    // sent. Their value field goes, trimmed, into the map.
    for (const std::string& l : splitLines(simdriver::readFile(program_.file("DATA/back.cfg"))))
        if (l.size() > 20 && l[0] != '[' && sent.count(std::string(trimmed(l.substr(0, 20)))))
            back[std::string(trimmed(l.substr(0, 20)))] = trimmed(TUIFile::valueField(l));
    EXPECT_EQ(back, sent);

    // One step past the top of the first row: the file is refused whole.
    const std::size_t writesBefore = receivedWrites().size();
    const TUIWinDefRow& first = rows.front();
    // The text of the highest value, with one more digit "1" appended when the row has decimals.
    const std::string beyond =
        std::string(trimmed(scaledText(32767, first.decimals))) + (first.decimals ? "1" : "");
    // The over-range line comes first, followed by a valid line for the second row. Refusing the
    // file whole must keep even that valid row from being sent.
    simdriver::writeFile(program_.file("DATA/beyond.cfg"), "[ANY]\r\n" + padded(first.name, 20) +
                                                               beyond + " \r\n" + line(rows[1], 7));
    e2e::ProgramRun refused = program_.run({"/Wbeyond.cfg", "/X"});
    EXPECT_EQ(refused.exitCode, 1) << refused.err;
    // receivedWrites counts every write since the simulator started, so an equal count means this
    // run sent none.
    EXPECT_EQ(receivedWrites().size(), writesBefore);
}

// One batch, many controllers: a read of three controllers on the bus writes
// a file for each, with that controller's own values.
TEST_F(BatchRun, AReadOnEveryControllerOfAListWritesAFileForEach) {
    // One simulator answers at addresses 3, 17 and 200, each with its own state file.
    program_.startSimulator({"--address", "3,17,200"});
    e2e::ProgramRun run = program_.run({"/Rplant.cfg", "/A3,17,200", "/X"});
    ASSERT_EQ(run.exitCode, 0) << run.err;
    for (const char* address : {"3", "17", "200"}) {
        SCOPED_TRACE(address);
        // Each address gets plant-<address>.cfg, checked against state-<address>.txt.
        expectWholeFile(std::string("plant-") + address + ".cfg",
                        std::string("state-") + address + ".txt");
        // Standard output carries one "address|OK|full path" line for each controller.
        EXPECT_NE(run.out.find(std::string(address) + "|OK|" + program_.path() + "/DATA/plant-" +
                               address + ".cfg\n"),
                  std::string::npos)
            << run.out;
    }
    // With a list of controllers, no file is saved under the bare name.
    EXPECT_FALSE(std::filesystem::exists(program_.file("DATA/plant.cfg")));
    // The files differ, so each holds its own controller's values and not a copy of one.
    EXPECT_NE(simdriver::readFile(program_.file("DATA/plant-3.cfg")),
              simdriver::readFile(program_.file("DATA/plant-17.cfg")));
}

// A controller that does not answer fails alone; the others are written, and
// the batch ends with exit code 1.
TEST_F(BatchRun, ASilentControllerOfTheListFailsAlone) {
    program_.startSimulator({"--address", "3,17"});
    const auto rows = parameterRows();
    simdriver::writeFile(program_.file("DATA/one.cfg"), "[COMMON]\r\n" + line(rows.back(), 4));
    // Address 4 has no controller, so its tries run to the time-out. The run gets 60 seconds.
    e2e::ProgramRun run = program_.run({"/Wone.cfg", "/A3,4,17", "/X"}, std::chrono::seconds(60));
    EXPECT_EQ(run.exitCode, 1) << run.err;
    EXPECT_NE(run.out.find("3|OK|"), std::string::npos) << run.out;
    EXPECT_NE(run.out.find("4|FAILED|T.O. WAITING ANSWER"), std::string::npos) << run.out;
    EXPECT_NE(run.out.find("17|OK|"), std::string::npos) << run.out;
    // Controllers 3 and 17 both hold the new value 4 despite the failure in between.
    for (const char* address : {"3", "17"})
        EXPECT_EQ(readState(program_.file(std::string("state-") + address + ".txt"))
                      .at({rows.back().type, rows.back().address}),
                  4)
            << address;
}

TEST_F(BatchRun, ABadListOfControllersNamesTheParameterAndSendsNothing) {
    program_.startSimulator({"--address", "3"});
    // Each bad /A value is paired with the fatal message that names it.
    const std::pair<const char*, const char*> cases[] = {
        {"/Ax", "FATAL ERROR: /Ax: NON E' UN INDIRIZZO"},
        {"/A3,300", "FATAL ERROR: /A3,300: INDIRIZZO OLTRE 207"},
        {"/A9-3", "FATAL ERROR: /A9-3: INTERVALLO ROVESCIATO"},
        {"/A", "FATAL ERROR: /A: NESSUN INDIRIZZO"},
    };
    for (const auto& [arg, message] : cases) {
        e2e::ProgramRun run = program_.run({"/Rplant.cfg", arg, "/X"}, std::chrono::seconds(20));
        EXPECT_EQ(run.exitCode, 2) << run.err;
        EXPECT_NE(run.err.find(message), std::string::npos) << run.err;
    }
    // No frame was sent for any case, since the simulator received no 02 frame at all.
    EXPECT_EQ(simdriver::readFile(program_.file("sim.err")).find(" RX 02 "), std::string::npos);
}

// A batch write ended by a signal while its first write waits for an answer:
// nothing was acknowledged, that row may have been written, the others were
// never sent.
TEST_F(BatchRun, AWriteEndedByASignalSaysWhatReachedTheController) {
    // The simulator stays silent, so the first write hangs waiting for its answer.
    program_.startSimulator({"--fault", "silence:rate=1"});
    const auto rows = parameterRows();
    // Three rows, the last three parameter rows, with values 4, 5 and 6.
    simdriver::writeFile(program_.file("DATA/three.cfg"),
                         "[COMMON]\r\n" + line(rows[rows.size() - 1], 4) +
                             line(rows[rows.size() - 2], 5) + line(rows[rows.size() - 3], 6));
    const pid_t pid = program_.start({"/Wthree.cfg", "/X"});
    // Polls up to 300 times 50 ms, 15 seconds, until the simulator has received the first write.
    for (int i = 0; i < 300 && receivedWrites().empty(); ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    ASSERT_FALSE(receivedWrites().empty());
    // Ends the program while that write waits for its answer.
    const e2e::ProgramRun run = program_.stop(pid, SIGTERM);
    EXPECT_EQ(run.exitCode, 1) << run.err;
    // No row is counted as written.
    EXPECT_NE(run.err.find("batch ended: BATCH INTERROTTO DA UN SEGNALE (BatchError 9993): RIGHE "
                           "SCRITTE 0, "),
              std::string::npos)
        << run.err;
    // One row may have been written and the other two were never sent.
    EXPECT_NE(run.err.find(" (FORSE SCRITTA), RIGHE NON INVIATE 2, exit code 1"), std::string::npos)
        << run.err;
}

// A file with bad lines of every kind writes nothing and names each line;
// /V writes its valid rows anyway.
TEST_F(BatchRun, ABadFileWritesNothingAndNamesEveryBadLine) {
    program_.startSimulator({"--init", KVR_SIM_VALUES});
    const auto rows = parameterRows();
    const TUIWinDefRow& good = rows.back();
    const std::string file = "[COMMON]\r\n" + line(good, 3) + padded("No such name", 20) +
                             "      1\r\n" + padded(good.name, 20) + "    nan\r\n" +
                             padded("Esc\x1b[2J", 20) + "      1\r\n";
    simdriver::writeFile(program_.file("DATA/bad.cfg"), file);
    e2e::ProgramRun run = program_.run({"/Wbad.cfg", "/X"});
    EXPECT_EQ(run.exitCode, 1) << run.err;
    // One bad line is enough for nothing to be sent.
    EXPECT_TRUE(receivedWrites().empty());
    for (const std::string& named :
         {std::string("FILE NON VALIDO, NESSUN VALORE SCRITTO"),
          std::string("RIGA 3 [COMMON] No such name: PARAMETRO INESISTENTE"),
          "RIGA 4 [COMMON] " + std::string(trimmed(good.name)) + ": RIGA RIPETUTA NELLA SEZIONE",
          std::string("RIGA 5 [COMMON] Esc")})
        EXPECT_NE(run.err.find(named), std::string::npos) << named << "\n" << run.err;

    // With /V the valid row is written anyway.
    e2e::ProgramRun valid = program_.run({"/Wbad.cfg", "/V", "/X"});
    EXPECT_EQ(valid.exitCode, 0) << valid.err;
    // Only one write has reached the simulator since it started: the valid row from this second
    // run.
    EXPECT_EQ(receivedWrites().size(), 1u);
    EXPECT_EQ(readState(program_.file("state.txt")).at({good.type, good.address}), 3);
}

} // namespace

namespace {

// A parameter file of every settable value the controller holds, each in the
// section of its window, the raw value of some rows changed.
class CompareRun : public BatchRun {
  protected:
    // Builds the file window by window, 3 to 7, with each window's title. A row takes its value
    // from changed, keyed by its position in parameterRows, or else from the given state file. A
    // blank line closes each section.
    void writeControllerFile(const std::string& name, const std::string& stateFile,
                             const std::map<std::size_t, int>& changed = {}) {
        const State state = readState(program_.file(stateFile));
        const auto rows = parameterRows();
        std::string text;
        for (int window = 3; window <= 7; ++window) {
            text += "[" + ui_->windowTitle(static_cast<std::uint8_t>(window)) + "]\r\n";
            for (std::size_t i = 0; i < rows.size(); ++i)
                if (rows[i].windowIndex == window)
                    text +=
                        line(rows[i], changed.count(i) ? changed.at(i)
                                                       : state.at({rows[i].type, rows[i].address}));
            text += "\r\n";
        }
        simdriver::writeFile(program_.file("DATA/" + name), text);
    }
    // The line of a compare for a row: file and controller values as raw.
    std::string compareLine(const TUIWinDefRow& row, int file,
                            std::optional<int> controller) const {
        // Renders a raw value as the program's value text for the row, trimmed.
        auto shown = [&row](int raw) {
            return std::string(trimmed(TUIFile::valueText(row, static_cast<std::int16_t>(raw))));
        };
        // Title, name, file value, controller value and units, separated by '|'. With no
        // controller value that field is empty.
        return ui_->windowTitle(row.windowIndex) + "|" + std::string(trimmed(row.name)) + "|" +
               shown(file) + "|" + (controller ? shown(*controller) : "") + "|" +
               std::string(trimmed(row.units)) + "\n";
    }
    // Recomputes the rows on each call.
    int rowCount() const { return static_cast<int>(parameterRows().size()); }
};

// The first parameter row in the file, raised by `change` counts; the
// controller keeps at most its value + `keepsAtMost` (0: no limit).
struct CompareRunCase {
    // Names the case in test names and failure output.
    const char* name;
    // "/C" for compare or "/U" for update.
    const char* batch;
    // How many raw counts the first row in the file is raised over the controller's value.
    int change;
    int keepsAtMost;
    int exitCode;
    std::size_t writes;
    // For example, in UpdateOfARowTheControllerKeepsLower 25 is sent, the clamp keeps 10 over, and
    // held is 10.
    int held; // what the controller holds afterwards, over its value before
};

void PrintTo(const CompareRunCase& c, std::ostream* os) {
    *os << c.name;
}

class CompareRuns : public CompareRun, public ::testing::WithParamInterface<CompareRunCase> {};

TEST_P(CompareRuns, TellWhatDiffersAndWriteOnlyThat) {
    const CompareRunCase& c = GetParam();
    const TUIWinDefRow row = parameterRows().front();
    // The starting value comes from the initial values file itself, since the simulator has not
    // started yet.
    const int before = readState(KVR_SIM_VALUES).at({row.type, row.address});
    std::vector<std::string> sim = {"--init", KVR_SIM_VALUES};
    // When limited, the simulator keeps the row within -32768 and before + keepsAtMost, so a
    // higher value sent comes back lower.
    if (c.keepsAtMost)
        sim.insert(sim.end(),
                   {"--clamp", std::string(1, row.type) + std::to_string(row.address) +
                                   "=-32768.." + std::to_string(before + c.keepsAtMost)});
    program_.startSimulator(sim);
    // Only position 0, the first row, differs from what the controller holds.
    writeControllerFile("plant.cfg", "state.txt", {{0, before + c.change}});

    const e2e::ProgramRun run = program_.run({std::string(c.batch) + "plant.cfg", "/X"});
    EXPECT_EQ(run.exitCode, c.exitCode) << run.err;
    const auto writes = receivedWrites();
    EXPECT_EQ(writes.size(), c.writes);
    // Any write must be for the changed row only.
    for (const auto& [type, address] : writes)
        EXPECT_TRUE(type == row.type && address == row.address) << type << address;
    EXPECT_EQ(readState(program_.file("state.txt")).at({row.type, row.address}), before + c.held);

    // The row line shows only when the row was changed: the file's value, then the controller's.
    const std::string rowLine = c.change ? compareLine(row, before + c.change, before) : "";
    // All rows except the changed one count as unchanged: with 40 rows and a change, 39.
    const int same = rowCount() - (c.change ? 1 : 0);
    const std::string n = std::to_string(rowCount());
    // A compare reports and never writes. Its summary also counts rows absent from the controller,
    // and here there are none.
    if (c.batch[1] == 'C') {
        EXPECT_EQ(run.out, rowLine + "RIGHE CONFRONTATE " + n + ", DIVERSE " +
                               (c.change ? "1" : "0") + ", NON PRESENTI NEL CONTROLLORE 0\n");
        return;
    }
    // The write took when the controller holds the value sent. With the clamp, 10 held against 25
    // sent fails this, and the update reports 1 not succeeded, 0 written.
    const bool took = c.held == c.change;
    EXPECT_EQ(run.out, rowLine + "RIGHE INVARIATE " + std::to_string(same) + ", SCRITTE " +
                           (c.change && took ? "1" : "0") + ", NON RIUSCITE " + (took ? "0" : "1") +
                           "\n");
    if (!took) {
        // The warning names the row in its window's section, the value sent and the value read
        // back.
        const std::string named =
            "VALORI NON PRESI DAL CONTROLLORE: [" + ui_->windowTitle(row.windowIndex) + "] " +
            std::string(trimmed(row.name)) + ": INVIATO " +
            std::string(
                trimmed(TUIFile::valueText(row, static_cast<std::int16_t>(before + c.change)))) +
            ", RILETTO " +
            std::string(
                trimmed(TUIFile::valueText(row, static_cast<std::int16_t>(before + c.held))));
        EXPECT_NE(run.err.find("ATTENZIONE: " + named), std::string::npos) << run.err;
        return;
    }
    // Once the controller holds the file, an update has nothing to write.
    const e2e::ProgramRun again = program_.run({std::string(c.batch) + "plant.cfg", "/X"});
    EXPECT_EQ(again.exitCode, 0) << again.err;
    EXPECT_EQ(receivedWrites().size(), c.writes);
    EXPECT_EQ(again.out, "RIGHE INVARIATE " + n + ", SCRITTE 0, NON RIUSCITE 0\n");
}

INSTANTIATE_TEST_SUITE_P(
    BatchRun, CompareRuns,
    ::testing::Values(CompareRunCase{"CompareIdentical", "/C", 0, 0, 0, 0, 0},
                      CompareRunCase{"UpdateIdentical", "/U", 0, 0, 0, 0, 0},
                      CompareRunCase{"CompareOneRowDiffers", "/C", 25, 0, 3, 0, 0},
                      CompareRunCase{"UpdateOneRowDiffers", "/U", 25, 0, 0, 1, 25},
                      CompareRunCase{"UpdateOfARowTheControllerKeepsLower", "/U", 25, 10, 1, 1,
                                     10}),
    [](const auto& info) { return std::string(info.param.name); });

// A file from another firmware: a row the controller does not send is not
// taken for a row it lacks (it may have been lost on the line): the compare
// fails naming it, and an update writes nothing.
TEST_F(CompareRun, ARowTheControllerDoesNotSendFailsTheCompareAndIsNeverWritten) {
    const auto rows = parameterRows();
    // The last parameter row is left out of the simulator's definition.
    const TUIWinDefRow& missing = rows.back();
    std::string definition;
    // Drops every definition line that starts with the row's name.
    for (const std::string& l : splitLines(simdriver::readFile(program_.file("DATA/UI.csv"))))
        if (l.rfind(missing.name, 0) != 0) definition += l + "\r\n";
    simdriver::writeFile(program_.file("sim-UI.csv"), definition);
    program_.startSimulator({"--init", KVR_SIM_VALUES, "--ui", program_.file("sim-UI.csv")});
    const State state = readState(program_.file("state.txt"));
    // The simulator's state must not hold that row.
    ASSERT_EQ(state.count({missing.type, missing.address}), 0u);
    // Appends the row with value 4 to a copy of the state, so the file to compare includes it.
    simdriver::writeFile(program_.file("state-plus.txt"),
                         simdriver::readFile(program_.file("state.txt")) + missing.type + " " +
                             std::to_string(missing.address) + " 4\n");
    writeControllerFile("plant.cfg", "state-plus.txt");

    const std::string named = "RIGHE NON RICEVUTE DAL CONTROLLORE 1: [" +
                              ui_->windowTitle(missing.windowIndex) + "] " +
                              std::string(trimmed(missing.name));
    const e2e::ProgramRun compare = program_.run({"/Cplant.cfg", "/X"});
    EXPECT_EQ(compare.exitCode, 1) << compare.err;
    // The compare fails with nothing on standard output; the missing row is named on standard
    // error.
    EXPECT_EQ(compare.out, "");
    EXPECT_NE(compare.err.find(named), std::string::npos) << compare.err;

    const e2e::ProgramRun update = program_.run({"/Uplant.cfg", "/X"});
    EXPECT_EQ(update.exitCode, 1) << update.err;
    // The update does not write the missing row, nor anything else.
    EXPECT_TRUE(receivedWrites().empty());
    EXPECT_NE(update.err.find(named), std::string::npos) << update.err;
}

// On a bus each controller is compared in turn; the row lines carry its
// address, and the lines at the end say which differ.
TEST_F(CompareRun, OnEveryControllerOfAListEachIsComparedAndUpdated) {
    program_.startSimulator({"--address", "3,17"});
    // The file holds controller 3's values, so 3 matches and 17 differs.
    writeControllerFile("plant.cfg", "state-3.txt");
    const e2e::ProgramRun compare = program_.run({"/Cplant.cfg", "/A3,17", "/X"});
    // A compare where one controller differs ends with exit code 3.
    EXPECT_EQ(compare.exitCode, 3) << compare.err;
    const std::string n = std::to_string(rowCount());
    EXPECT_NE(compare.out.find("3|OK|RIGHE CONFRONTATE " + n + ", DIVERSE 0,"), std::string::npos)
        << compare.out;
    EXPECT_NE(compare.out.find("17|DIFFERS|RIGHE CONFRONTATE " + n + ", DIVERSE "),
              std::string::npos)
        << compare.out;
    // Any standard output line for address 3 must be its OK summary, never a row line.
    for (const std::string& l : splitLines(compare.out))
        EXPECT_TRUE(l.rfind("3|", 0) != 0 || l.rfind("3|OK|", 0) == 0) << "no row of 3 differs";
    // Row lines for 17 begin with the address and the first window's title.
    EXPECT_NE(compare.out.find("\n17|" + ui_->windowTitle(3) + "|"), std::string::npos)
        << compare.out;

    const e2e::ProgramRun update = program_.run({"/Uplant.cfg", "/A3,17", "/X"});
    EXPECT_EQ(update.exitCode, 0) << update.err;
    EXPECT_NE(update.out.find("3|OK|RIGHE INVARIATE " + n + ", SCRITTE 0, NON RIUSCITE 0"),
              std::string::npos)
        << update.out;
    EXPECT_NE(update.out.find("17|OK|RIGHE INVARIATE "), std::string::npos) << update.out;
    // After the update, controller 17 holds the same parameter values as 3.
    EXPECT_EQ(parameterValues(readState(program_.file("state-17.txt")), parameterRows()),
              parameterValues(readState(program_.file("state-3.txt")), parameterRows()));
}

// Without /X the program polls on after the batch. Between the passes (read,
// write, read again, on each controller in turn) nothing else goes to the
// line, and the result of each pass is taken while the next request waits:
// the thread sanitizer watches that hand-over in this run.
TEST_F(CompareRun, AnUpdateOnABusWithoutExitPollsOnAfterwards) {
    program_.startSimulator({"--address", "3,17"});
    writeControllerFile("plant.cfg", "state-3.txt");
    // Without /X the program keeps running after the batch, so the test watches its output file
    // and stops it.
    const pid_t pid = program_.start({"/Uplant.cfg", "/A3,17"});
    auto out = [&] { return simdriver::readFile(program_.file("program.out")); };
    // The batch has ended once controller 17, the last in the list, has a result line.
    auto ended = [&] {
        const std::string o = out();
        return o.find("17|OK|") != std::string::npos || o.find("17|FAILED|") != std::string::npos;
    };
    // Polls up to 600 times 50 ms, 30 seconds.
    for (int i = 0; i < 600 && !ended(); ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    // Half a second of polling after the batch, before the stop.
    std::this_thread::sleep_for(std::chrono::milliseconds(500));
    const e2e::ProgramRun run = program_.stop(pid, SIGTERM);
    // The program exits with 0 on SIGTERM after a batch that succeeded.
    EXPECT_EQ(run.exitCode, 0) << run.err;
    // No thread sanitizer report appeared on standard error.
    EXPECT_EQ(run.err.find("ThreadSanitizer"), std::string::npos) << run.err;
    const std::string n = std::to_string(rowCount());
    EXPECT_NE(run.out.find("3|OK|RIGHE INVARIATE " + n + ", SCRITTE 0, NON RIUSCITE 0"),
              std::string::npos)
        << run.out;
    EXPECT_NE(run.out.find("17|OK|RIGHE INVARIATE "), std::string::npos) << run.out;
    EXPECT_EQ(parameterValues(readState(program_.file("state-17.txt")), parameterRows()),
              parameterValues(readState(program_.file("state-3.txt")), parameterRows()));
}

// NUL bytes before the answers at several rates (noise at the turnaround of
// an RS-485 line): a read is whole or it fails, never a file with rows the
// line lost saved as zeros; the file that was there stays byte for byte. A
// compare of the controller's own values never reports rows it lacks.
class NoisyLine : public CompareRun, public ::testing::WithParamInterface<const char*> {};

TEST_P(NoisyLine, AReadIsWholeOrItFails) {
    // Each rate puts NUL bytes before the simulator's answers.
    program_.startSimulator({"--init", KVR_SIM_VALUES, "--fault",
                             std::string("noise:rate=") + GetParam() + ",byte=0x00"});
    // Content no read would produce, so a failed read shows whether it was kept.
    const std::string before = "[COMMON]\r\nkept as it was\r\n";
    simdriver::writeFile(program_.file("DATA/read.cfg"), before);
    const e2e::ProgramRun read = program_.run({"/Rread.cfg", "/X"});
    // Either the saved file holds every value, or the run ends with 1 and the old file stays.
    if (read.exitCode == 0) {
        expectWholeFile("read.cfg");
    } else {
        EXPECT_EQ(read.exitCode, 1) << read.err;
        EXPECT_EQ(simdriver::readFile(program_.file("DATA/read.cfg")), before);
    }

    // The file holds the controller's own values, so a compare that succeeds finds nothing
    // different or missing.
    writeControllerFile("plant.cfg", "state.txt");
    const e2e::ProgramRun compare = program_.run({"/Cplant.cfg", "/X"});
    // Noise may make the compare fail with 1, but never report a difference with 3.
    EXPECT_TRUE(compare.exitCode == 0 || compare.exitCode == 1) << compare.exitCode << compare.err;
    if (compare.exitCode == 0) {
        EXPECT_NE(compare.out.find("DIVERSE 0, NON PRESENTI NEL CONTROLLORE 0"), std::string::npos)
            << compare.out;
    }
}

// Names the cases Rate01, Rate05 and Rate1 by dropping the dot from each rate.
INSTANTIATE_TEST_SUITE_P(BatchRun, NoisyLine, ::testing::Values("0.1", "0.5", "1"),
                         [](const auto& info) {
                             std::string name = std::string("Rate") + info.param;
                             name.erase(std::remove(name.begin(), name.end(), '.'), name.end());
                             return name;
                         });

// /A over every address with three controllers on the bus: each address with
// nobody behind it costs one short request, not a read's six tries of a
// second (over twenty minutes before).
TEST_F(BatchRun, AReadOverTheWholeRangeFindsTheThreeControllersQuickly) {
    program_.startSimulator({"--address", "3,17,200"});
    const auto start = std::chrono::steady_clock::now();
    // Addresses 0 to 207: 208 controllers, of which 3 answer. The run gets 240 seconds.
    const e2e::ProgramRun run =
        program_.run({"/Rplant.cfg", "/A0-207", "/X"}, std::chrono::seconds(240));
    const auto took = std::chrono::steady_clock::now() - start;
    // The absent addresses make the batch end with 1.
    EXPECT_EQ(run.exitCode, 1) << run.err;
    for (const char* address : {"3", "17", "200"}) {
        SCOPED_TRACE(address);
        expectWholeFile(std::string("plant-") + address + ".cfg",
                        std::string("state-") + address + ".txt");
    }
    std::size_t failed = 0;
    // Counts every failed line, starting each search one past the last match.
    for (std::size_t at = run.out.find("|FAILED|T.O. WAITING ANSWER\n"); at != std::string::npos;
         at = run.out.find("|FAILED|T.O. WAITING ANSWER\n", at + 1))
        ++failed;
    // 208 addresses less the 3 present leaves 205 failures.
    EXPECT_EQ(failed, 205u) << run.out;
    EXPECT_NE(
        run.err.find("batch ended on 208 of 208 controllers: 205 failed, 0 differ, exit code 1"),
        std::string::npos)
        << run.err;
    // 100 seconds for 205 absent addresses is under half a second each, far below a read's full
    // tries at each.
    EXPECT_LT(took, std::chrono::seconds(100)) << "a second's tries for each absent controller";
}

} // namespace
