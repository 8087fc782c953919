// The scan of the bus (/B) by the installed program against the simulator:
// what answers is found, a late answer is never credited to the next
// address, and a bad range sends nothing.

#include "e2e_support.h"

#include <filesystem>
#include <gtest/gtest.h>
#include <string>

using namespace kvr;

namespace {

// How many request frames reached the simulator.
std::size_t requestsSeen(const e2e::ProgramDir& program) {
    const std::string trace = simdriver::readFile(program.file("sim.err"));
    std::size_t count = 0;
    for (std::size_t at = trace.find(" RX 02 "); at != std::string::npos;
         at = trace.find(" RX 02 ", at + 1))
        ++count;
    return count;
}

struct ScanCase {
    const char* name;
    std::vector<std::string> simulator;
    std::vector<std::string> args;
    int exitCode;
    std::string out;          // standard output up to the summary's count
    bool lateDropped = false; // the log tells of an answer dropped as another's
};

void PrintTo(const ScanCase& c, std::ostream* os) {
    *os << c.name;
}

class Scan : public ::testing::TestWithParam<ScanCase> {};

TEST_P(Scan, FindsWhatAnswersAndEnds) {
    const ScanCase& c = GetParam();
    e2e::ProgramDir program;
    program.startSimulator(c.simulator);
    const e2e::ProgramRun run = program.run(c.args, std::chrono::seconds(30));
    EXPECT_EQ(run.exitCode, c.exitCode) << run.err;
    EXPECT_EQ(run.out.substr(0, c.out.size()), c.out) << run.out;
    EXPECT_NE(run.err.find("scan of "), std::string::npos) << run.err;
    if (c.lateDropped) {
        std::string log;
        for (const auto& entry : std::filesystem::directory_iterator(program.file("LOG")))
            log += simdriver::readFile(entry.path().string());
        EXPECT_TRUE(log.find("Protocol:[OTHER ADDRESS] Rx:02 35 ") != std::string::npos ||
                    log.find("TProtocol:LATE BYTES DROPPED") != std::string::npos);
    }
}

INSTANTIATE_TEST_SUITE_P(
    BusScan, Scan,
    ::testing::Values(
        ScanCase{"OneControllerAmongTen",
                 {"--address", "5"},
                 {"/B0-9"},
                 0,
                 "5|104|2.3|1.2|1.0|A\nCONTROLLORI TROVATI: 1, "},
        ScanCase{"ThreeOnABus",
                 {"--address", "3,17,200", "--firmware", "11,12,13"},
                 {"/B0-20"},
                 0,
                 "3|104|1.1|1.2|1.0|A\n17|104|1.2|1.2|1.0|A\nCONTROLLORI TROVATI: 2, "},
        ScanCase{"NoneAnswers", {"--address", "5"}, {"/B10-12"}, 1, "CONTROLLORI TROVATI: 0, "},
        // The first answer is garbled: the controller is there and answers its
        // second try.
        ScanCase{"AGarbledAnswerIsAskedAgain",
                 {"--address", "0", "--fault", "checksum:nth=1"},
                 {"/B0-2"},
                 0,
                 "0|104|2.3|1.2|1.0|A\nCONTROLLORI TROVATI: 1, "},
        // Controller 5 answers after 150 ms, past the 60 ms of the scan: its
        // answer arrives while 6 or 7 are asked and is never taken as theirs.
        ScanCase{"ALateAnswerIsNotCreditedToTheNextAddress",
                 {"--address", "5", "--turnaround", "150"},
                 {"/B4-8", "/T60"},
                 1,
                 "CONTROLLORI TROVATI: 0, ",
                 true}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(BusScan, ABadRangeOrTimeOutNamesTheParameterAndSendsNothing) {
    const std::pair<std::vector<std::string>, const char*> cases[] = {
        {{"/Bx"}, "FATAL ERROR: /Bx: NON E' UN INDIRIZZO"},
        {{"/B1-300"}, "FATAL ERROR: /B1-300: INDIRIZZO OLTRE 207"},
        {{"/B9-3"}, "FATAL ERROR: /B9-3: INTERVALLO ROVESCIATO"},
        {{"/B1,2"}, "FATAL ERROR: /B1,2: UN INTERVALLO, NON UN ELENCO"},
        {{"/B1-3", "/T0"}, "FATAL ERROR: /T0: TEMPO DI RISPOSTA NON VALIDO (1..60000 ms)"},
    };
    e2e::ProgramDir program;
    program.startSimulator({"--address", "2"});
    for (const auto& [args, message] : cases) {
        const e2e::ProgramRun run = program.run(args, std::chrono::seconds(20));
        EXPECT_EQ(run.exitCode, 2) << run.err;
        EXPECT_NE(run.err.find(message), std::string::npos) << run.err;
    }
    EXPECT_EQ(requestsSeen(program), 0u);
}

// NUL bytes before the answers (noise at the turnaround of the line): a
// controller is listed only with the version it sent, never an address
// with the zeros of an answer without data.
TEST(BusScan, NoiseOnTheLineListsNoPhantom) {
    for (const char* rate : {"0.5", "1"}) {
        SCOPED_TRACE(rate);
        e2e::ProgramDir program;
        program.startSimulator(
            {"--address", "5", "--fault", std::string("noise:rate=") + rate + ",byte=0x00"});
        const e2e::ProgramRun run = program.run({"/B0-9"}, std::chrono::seconds(30));
        const std::size_t summary = run.out.find("CONTROLLORI TROVATI: ");
        ASSERT_NE(summary, std::string::npos) << run.out;
        const std::string listed = run.out.substr(0, summary);
        EXPECT_TRUE(listed.empty() || listed == "5|104|2.3|1.2|1.0|A\n") << run.out;
        EXPECT_EQ(run.exitCode, listed.empty() ? 1 : 0) << run.err;
    }
}

// A port that leads nowhere ends the scan at once with its cause on
// standard error, not as a bus where nobody answered.
TEST(BusScan, APortThatCannotBeUsedEndsTheScanWithItsCause) {
    e2e::ProgramDir program;
    std::filesystem::create_directories(program.file("dev"));
    std::filesystem::create_symlink("/dev/no-such-adapter", program.file("dev/COM1"));
    const e2e::ProgramRun run = program.run({"/B0-207"}, std::chrono::seconds(30));
    EXPECT_EQ(run.exitCode, 1) << run.err;
    EXPECT_NE(run.err.find("RICERCA INTERROTTA, PORTA NON UTILIZZABILE: COM1: DISPOSITIVO NON "
                           "PRESENTE"),
              std::string::npos)
        << run.err;
    EXPECT_NE(run.out.find("CONTROLLORI TROVATI: 0, "), std::string::npos) << run.out;
    EXPECT_EQ(run.err.find("scan: address"), std::string::npos) << "it went on: " << run.err;
}

} // namespace
