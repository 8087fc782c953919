// What the installed program says at start about what it would otherwise
// ignore or get wrong: command lines that would drop a parameter, a log
// folder it cannot write, a gateway address that cannot be used, and link
// texts with control characters in the table of /D.

#include "e2e_support.h"

#include <filesystem>
#include <gtest/gtest.h>
#include <string>

using namespace kvr;
namespace fs = std::filesystem;

namespace {

std::size_t count(const std::string& text, const std::string& part) {
    std::size_t n = 0;
    for (auto at = text.find(part); at != std::string::npos; at = text.find(part, at + 1))
        ++n;
    return n;
}

// How many request frames reached the simulator.
std::size_t requestsSeen(const e2e::ProgramDir& program) {
    return count(simdriver::readFile(program.file("sim.err")), " RX 02 ");
}

TEST(StartErrors, ACommandLineThatWouldDropAParameterNamesItAndSendsNothing) {
    const std::pair<std::vector<std::string>, const char*> cases[] = {
        {{"/Rq.cfg", "/A3", "/A17", "/X"},
         "FATAL ERROR: /A3 /A17: PIU' DI UN /A: I CONTROLLORI VANNO IN UN SOLO ELENCO (/A3,17)"},
        {{"/B0-5", "/Rq.cfg", "/X"},
         "FATAL ERROR: /B0-5 /Rq.cfg: LA SCANSIONE /B VA DATA DA SOLA, SENZA BATCH (/R /W /C /U)"},
        {{"/B0-5", "/T"}, "FATAL ERROR: /T: PARAMETRO SENZA VALORE"},
    };
    e2e::ProgramDir program;
    program.startSimulator({"--address", "3,17"});
    for (const auto& [args, message] : cases) {
        const e2e::ProgramRun run = program.run(args, std::chrono::seconds(30));
        EXPECT_EQ(run.exitCode, 2) << run.err;
        EXPECT_EQ(count(run.err, message), 1u) << run.err;
        EXPECT_EQ(run.out, "");
    }
    EXPECT_FALSE(fs::exists(program.file("DATA/q.cfg")));
    EXPECT_FALSE(fs::exists(program.file("DATA/q-3.cfg")));
    EXPECT_EQ(requestsSeen(program), 0u);
}

// Without a log there is no audit trail: the run says so once and goes on.
TEST(StartErrors, ALogFolderThatCannotBeWrittenIsToldOnceAndTheBatchRuns) {
    e2e::ProgramDir program;
    fs::remove_all(program.file("LOG"));
    simdriver::writeFile(program.file("LOG"), "a file where the log folder should be");
    program.startSimulator();
    const e2e::ProgramRun run = program.run({"/Rq.cfg", "/X"});
    EXPECT_EQ(run.exitCode, 0) << run.err;
    EXPECT_EQ(count(run.err, "ATTENZIONE: LA CARTELLA DEL LOG NON E' SCRIVIBILE, IL LOG NON SARA' "
                             "SCRITTO: " +
                                 program.path() + "/LOG ("),
              1u)
        << run.err;
    EXPECT_TRUE(fs::is_regular_file(program.file("DATA/q.cfg")));
}

// The address is named with what is wrong with it before anything is tried;
// a batch or a scan, which could only fail on it, ends as a start error.
TEST(StartErrors, AMalformedGatewayAddressIsNamedWithWhatIsWrong) {
    const struct {
        const char* link;
        std::vector<std::string> args;
        const char* because;
    } cases[] = {
        {"tcp://127.0.0.1", {"/Rq.cfg", "/X"}, "MANCA LA PORTA (HOST:PORTA)"},
        {"rfc2217://127.0.0.1:70000", {"/Cq.cfg", "/X"}, "PORTA NON VALIDA, AMMESSA DA 1 A 65535"},
        {"tcp://127.0.0.1:0", {"/B0-3"}, "PORTA NON VALIDA, AMMESSA DA 1 A 65535"},
        {"tcp://:4001", {"/Wq.cfg", "/X"}, "MANCA L'HOST (HOST:PORTA)"},
        {"tcp://gw 1:4001", {"/Rq.cfg", "/X"}, "HOST CON SPAZI O CARATTERI NON AMMESSI"},
    };
    e2e::ProgramDir program;
    fs::create_directories(program.file("dev"));
    for (const auto& c : cases) {
        fs::remove(program.file("dev/COM1"));
        fs::create_symlink(c.link, program.file("dev/COM1"));
        const std::string named = std::string("COM1: INDIRIZZO DEL GATEWAY NON VALIDO: ") + c.link +
                                  " (" + c.because + ")";
        const e2e::ProgramRun run = program.run(c.args, std::chrono::seconds(30));
        EXPECT_EQ(run.exitCode, 2) << c.link << "\n" << run.err;
        EXPECT_EQ(count(run.err, "FATAL ERROR: " + named), 1u) << run.err;
        EXPECT_EQ(run.err.find("DISPOSITIVO NON PRESENTE"), std::string::npos) << run.err;
        const e2e::ProgramRun list = program.run({"/D"}, std::chrono::seconds(30));
        EXPECT_EQ(list.exitCode, 0) << list.err;
        EXPECT_NE(list.out.find(std::string("INDIRIZZO DEL GATEWAY NON VALIDO: ") + c.link + " (" +
                                c.because + ")"),
                  std::string::npos)
            << list.out;
    }
    EXPECT_FALSE(fs::exists(program.file("DATA/q.cfg")));
}

TEST(StartErrors, TheDeviceListEscapesControlCharactersOfALinkText) {
    e2e::ProgramDir program;
    fs::create_directories(program.file("dev"));
    fs::create_symlink("/dev/tty\nCOM9  /dev/evil\x1b]0;title\x07", program.file("dev/COM2"));
    const e2e::ProgramRun run = program.run({"/D"}, std::chrono::seconds(30));
    EXPECT_EQ(run.exitCode, 0) << run.err;
    EXPECT_NE(run.out.find("dev/COM2 -> /dev/tty\\x0ACOM9  /dev/evil\\x1B]0;title\\x07"),
              std::string::npos)
        << run.out;
    EXPECT_EQ(run.out.find("\nCOM9"), std::string::npos) << run.out;
    EXPECT_EQ(run.out.find('\x1b'), std::string::npos);
}

} // namespace
