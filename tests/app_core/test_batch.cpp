/*
 * Drives TBatchDriver through batch reads (/R), writes (/W), compares (/C), updates (/U) and runs
 * over several controllers, plus TLoadCheck for the panel's LOAD. The tests step a real TExchange
 * by hand against FakeServer, ending each request they see with the error and answer they choose.
 * Every test starts from the same definition: the measurement Temperature (A1), Setpoint (A10) and
 * Gain (I11) in the HEAT section, and Mode (I20) with the single mode name HEAT. Results are
 * checked through cmdLine's BatchError, BatchText and flags, the captured message boxes and log,
 * the progress text, and the files under DATA.
 */
#include "fake_server.h"
#include "kvr/app/core/batch.h"
#include "kvr/app/core/loadcheck.h"
#include "kvr/app/uifile.h"
#include "kvr/portaccess.h"
#include "kvr/textfile.h"
#include "rows.h"
#include "support.h"

#include <algorithm>
#include <filesystem>
#include <functional>
#include <gtest/gtest.h>
#include <map>
#include <sstream>
#include <sys/stat.h>

using namespace kvr::app;
using kvr::protocol::DataBlock;
using kvr::test::Box;
using kvr::test::uiRow;

namespace {

// Each test runs in a program folder of its own from ProgramDirTest, with paths built on dir.
class BatchDriverTest : public kvr::test::ProgramDirTest {
  protected:
    void SetUp() override {
        ProgramDirTest::SetUp();
        // The definition rows are joined with CRLF; the closing "[MODI REGOLAZIONE]" block
        // supplies the one mode name HEAT that Mode's values refer to.
        write("DATA/UI.csv", uiRow("Temperature", "C", '1', "1", "0", 'A', "1") + "\r\n" +
                                 uiRow("Setpoint", "C", '1', "3", "15", 'A', "10") + "\r\n" +
                                 uiRow("Gain", "", '0', "3", "15", 'I', "11") + "\r\n" +
                                 uiRow("Mode", "", '0', "7", "0", 'I', "20") + "\r\n" +
                                 "[MODI REGOLAZIONE]\r\nHEAT\r\n");
        // The definition is loaded before the driver is built, because the driver takes it by
        // reference.
        uiFile = std::make_unique<TUIFile>(dir, "DATA", messages, log);
        uiFile->setFileName("UI.csv");
        // An ASSERT in SetUp stops the test when the definition does not load, so no test runs on
        // an empty definition.
        ASSERT_TRUE(uiFile->load());
        // The driver writes its progress text into progress, which progressHas searches.
        driver = std::make_unique<TBatchDriver>(cmdLine, *uiFile, tables, exchange, messages, log,
                                                &progress);
    }
    // Only fills cmdLine from the arguments; nothing happens until driver->tick().
    void start(const std::vector<std::string>& args) { parseCommandLine(cmdLine, args); }
    // The exchange machine's pass to its end: its first request ends with
    // error; without one, a read pass's polls find nothing more to send.
    void finishSequence(std::uint16_t error) { runSequence(error, kvr::test::nothing()); }
    // The controllers the driver chose, in order.
    std::vector<std::string> addressesChosen() const {
        // FakeServer records "A<address>" whenever a request on the server's terms goes to a new
        // controller, so these entries give the order in which controllers were chosen.
        std::vector<std::string> chosen;
        for (const std::string& r : server.issued)
            if (r.rfind("A", 0) == 0) chosen.push_back(r);
        return chosen;
    }
    // Runs the exchange machine's batch sequence, ending every request it
    // issues with this error and answer, until the sequence is done.
    void runSequence(std::uint16_t error, const DataBlock& answer) {
        // At most 200 steps, so a sequence that never ends fails the ASSERT below instead of
        // hanging. Only a step that issued a new request is followed by complete, so every request
        // gets the same error and answer.
        for (int turn = 0; turn < 200 && !cmdLine.BatchState.has(bsSequenceDone); ++turn) {
            const std::size_t before = server.issued.size();
            exchange.step();
            if (server.issued.size() > before) server.complete(error, answer);
        }
        ASSERT_TRUE(cmdLine.BatchState.has(bsSequenceDone));
    }
    // Searches everything the driver has written to progress since the test began.
    bool progressHas(const std::string& text) const {
        return progress.str().find(text) != std::string::npos;
    }
    // Every parameter row of the definition, as a whole read brings them.
    void receiveParameters(std::int16_t value = 0) {
        // Stores the same value for the three parameter rows and none for the measurement A1, as a
        // complete read would.
        for (const auto& [type, address] : {std::pair{'A', 10}, {'I', 11}, {'I', 20}})
            tables.storeReceived(type, address, value);
    }

    kvr::test::CapturedMessages messages;
    kvr::test::CapturedLog log;
    std::unique_ptr<TUIFile> uiFile;
    ValueTables tables;
    kvr::test::FakeServer server;
    _CmdLineData cmdLine;
    // Built from tables, server and cmdLine, which are declared above it, so they exist before
    // exchange is constructed.
    TExchange exchange{tables, server, cmdLine};
    std::ostringstream progress;
    // Created in SetUp once uiFile has loaded.
    std::unique_ptr<TBatchDriver> driver;
};

// A missing write file fails on the first tick, before batch mode or the exchange machine start,
// and /X still asks for an exit.
TEST_F(BatchDriverTest, WriteOfAMissingFileEndsWithFileNotFound) {
    start({"/Wmissing.cfg", "/X"});
    driver->tick();
    EXPECT_EQ(cmdLine.BatchError, BatchErrorFileNotFound);
    // The name is looked up under DATA in the program folder.
    const std::string message = "FILE NON TROVATO: " + dir + "DATA/missing.cfg";
    EXPECT_EQ(cmdLine.BatchText, message);
    EXPECT_EQ(messages.boxes, (std::vector<Box>{{"ATTENZIONE", message, false}}));
    EXPECT_TRUE(cmdLine.BatchFlags.has(bfFailed));
    EXPECT_FALSE(cmdLine.BatchFlags.has(bfBatchMode | bfStarted));
    EXPECT_TRUE(cmdLine.BatchFlags.has(bfExitAfter));
    EXPECT_EQ(driver->state(), 0);
}

TEST_F(BatchDriverTest, WriteLoadsTheFileMarksTheNamedParametersAndReportsTheResult) {
    // The value uses a decimal comma and the name is padded to 20 columns; Setpoint's one decimal
    // makes 12,5 a pending 125.
    write("DATA/set.cfg", "[HEAT]\r\n" + kvr::test::padded("Setpoint", 20) + "   12,5\r\n");
    // A shown value on Gain checks that a row the file leaves out keeps its value.
    tables.setShown('I', 11, 77); // a row the file does not name keeps its value
    start({"/Wset.cfg"});
    driver->tick();
    // State 2 is the write pass; a read pass shows as 1.
    EXPECT_EQ(driver->state(), 2);
    EXPECT_TRUE(cmdLine.BatchFlags.has(bfStarted));
    EXPECT_FALSE(cmdLine.BatchFlags.has(bfWritePending));
    EXPECT_EQ(tables.pending('A', 10), 125);
    EXPECT_TRUE(tables.writeFlag('A', 10));
    EXPECT_EQ(tables.shown('I', 11), 77);
    EXPECT_FALSE(tables.writeFlag('I', 11)) << "a row the file does not name is not written";
    EXPECT_FALSE(tables.writeFlag('I', 20));
    EXPECT_FALSE(tables.writeFlag('A', 1)) << "measurements are never written";

    // A tick while the sequence runs leaves the driver in the write pass.
    driver->tick();
    EXPECT_EQ(driver->state(), 2) << "waits for the exchange machine";
    // The write's request ends with error 5, which the driver reports as the target ignoring the
    // command.
    finishSequence(5);
    // Two ticks follow the end of each sequence in these tests before the result is checked.
    driver->tick();
    driver->tick();
    EXPECT_EQ(cmdLine.BatchError, 5);
    EXPECT_STREQ(cmdLine.BatchMessage, "COMMAND IGNORED BY TARGET: Setpoint = 12.5");
    // Nothing counts as written since the one write failed, and Gain and Mode are the two rows the
    // file left out.
    EXPECT_TRUE(progressHas("0 rows written, 2 not in the file (left as they are), 0 lines naming "
                            "no row, 0 values refused"))
        << progress.str();
    EXPECT_TRUE(log.lines.back().rfind("batch ended: COMMAND IGNORED BY TARGET", 0) == 0);
    EXPECT_FALSE(cmdLine.BatchFlags.has(bfWrite | bfBatchMode));
    // The driver clears bsSequenceDone once it has taken the result.
    EXPECT_FALSE(cmdLine.BatchState.has(bsSequenceDone));
    EXPECT_NE(progress.str().find("exit code 1"), std::string::npos) << progress.str();
}

// As on the platform the files come from, a batch file's name is found
// whatever its letter case: a write loads it, a read replaces it.
TEST_F(BatchDriverTest, ABatchWriteLoadsItsFileNamedInOtherLetterCase) {
    // The file exists only in upper case, while the argument names it in lower case.
    write("DATA/SET.CFG", "[HEAT]\r\n" + kvr::test::padded("Setpoint", 20) + "   12,5\r\n");
    start({"/Wset.cfg"});
    driver->tick();
    EXPECT_EQ(driver->state(), 2);
    EXPECT_EQ(tables.pending('A', 10), 125);
    EXPECT_TRUE(messages.boxes.empty());
}

TEST_F(BatchDriverTest, ABatchReadReplacesItsFileNamedInOtherLetterCase) {
    // The existing file under another letter case is the one replaced.
    write("DATA/Out.cfg", "old");
    start({"/ROUT.CFG"});
    driver->tick();
    receiveParameters(2);
    finishSequence(0);
    driver->tick();
    driver->tick();
    EXPECT_NE(read("DATA/Out.cfg").find("[COMMON]"), std::string::npos);
    // No second file is created under the spelling given on the command line.
    EXPECT_FALSE(exists("DATA/OUT.CFG"));
}

TEST_F(BatchDriverTest, ReadSavesTheReceivedParametersWhenTheSequenceIsDone) {
    start({"/Rout.cfg", "/X"});
    driver->tick();
    EXPECT_EQ(driver->state(), 1);
    EXPECT_TRUE(cmdLine.BatchFlags.has(bfStarted));
    // The received -1234 is written as -123.4 with Setpoint's unit.
    tables.storeReceived('A', 10, -1234);
    tables.storeReceived('I', 11, 0);
    tables.storeReceived('I', 20, 2);
    finishSequence(0);
    driver->tick();
    driver->tick();
    // Values are right-aligned in fixed columns with CRLF line ends. Mode goes to [COMMON], and
    // the measurement Temperature is not saved.
    EXPECT_EQ(read("DATA/out.cfg"), "[HEAT]\r\n"
                                    "Setpoint             -123.4 C          \r\n"
                                    "Gain                      0            \r\n"
                                    "\r\n"
                                    "[COMMON]\r\n"
                                    "Mode                      2            \r\n"
                                    "\r\n");
    EXPECT_EQ(cmdLine.BatchError, 0);
    EXPECT_TRUE(messages.boxes.empty());
    EXPECT_FALSE(cmdLine.BatchFlags.has(bfRead | bfReadPending | bfBatchMode | bfFailed));
}

// A read that worked but whose file cannot be created: the folder named in
// the file name is missing, which stops root as well.
TEST_F(BatchDriverTest, AReadWhoseFileCannotBeWrittenFails) {
    // The reason from the system follows the path in parentheses.
    const std::string message =
        "FILE NON SALVATO: " + dir + "DATA/missing/out.cfg (No such file or directory)";
    start({"/Rmissing/out.cfg", "/X"});
    driver->tick();
    receiveParameters();
    finishSequence(0);
    driver->tick();
    driver->tick();
    EXPECT_FALSE(exists("DATA/missing/out.cfg"));
    EXPECT_EQ(cmdLine.BatchError, BatchErrorFileNotSaved);
    EXPECT_EQ(cmdLine.BatchText, message);
    EXPECT_EQ(messages.boxes, (std::vector<Box>{{"ATTENZIONE", message, false}}));
    EXPECT_TRUE(cmdLine.BatchFlags.has(bfFailed));
    EXPECT_TRUE(progressHas("exit code 1")) << progress.str();
}

// A read that failed has only part of the values: the file that was there
// stays byte for byte, and the message says so.
struct FailedReadCase {
    const char* name;
    std::uint16_t readError; // of the pass's last request
    std::uint16_t batchError;
    const char* message;
    kvr::PortCause portCause = kvr::PortCause::None; // of the last try, for a port failure
};

// Lets gtest print each case by its name.
void PrintTo(const FailedReadCase& c, std::ostream* os) {
    *os << c.name;
}

class BatchReadFailed : public BatchDriverTest,
                        public ::testing::WithParamInterface<FailedReadCase> {};

// The file already there holds another Setpoint, so any rewrite would show in the byte-for-byte
// comparison.
TEST_P(BatchReadFailed, KeepsTheFileThatWasThere) {
    const FailedReadCase& c = GetParam();
    const std::string before = "[HEAT]\r\nSetpoint               21.5 C\r\n\r\n";
    write("DATA/out.cfg", before);
    start({"/Rout.cfg", "/X"});
    // Set before the run, so that the port cause reaches the result of the last try.
    server.line.TryCause = static_cast<std::uint8_t>(c.portCause);
    driver->tick();
    // Only Setpoint arrives, so Gain and Mode are the rows missing when the pass ends without an
    // error.
    tables.storeReceived('A', 10, -1234); // the first rows came before the line was lost
    finishSequence(c.readError);
    driver->tick();
    driver->tick();
    EXPECT_EQ(read("DATA/out.cfg"), before);
    const std::string message =
        std::string(c.message) + " - IL FILE E' RIMASTO COM'ERA: " + dir + "DATA/out.cfg";
    EXPECT_EQ(cmdLine.BatchError, c.batchError);
    EXPECT_EQ(cmdLine.BatchText, message);
    EXPECT_EQ(messages.boxes, (std::vector<Box>{{"ATTENZIONE", message, false}}));
    EXPECT_TRUE(progressHas("exit code 1")) << progress.str();
}

// In the first two cases the read error passes straight into BatchError. The third ends without an
// error but with rows missing, and its message lists them by section.
INSTANTIATE_TEST_SUITE_P(
    Reads, BatchReadFailed,
    ::testing::Values(FailedReadCase{"TimedOut", 2, 2, "T.O. WAITING ANSWER"},
                      FailedReadCase{"PortInUse", 6, 6,
                                     "COM1: OCCUPATA, IN USO DA UN ALTRO PROGRAMMA",
                                     kvr::PortCause::Busy},
                      // The answers ran dry (noise taken for "nothing") before
                      // every row came, also after the controller was asked again.
                      FailedReadCase{"RowsNotReceived", 0, BatchErrorRowsMissing,
                                     "RIGHE NON RICEVUTE DAL CONTROLLORE 2: [HEAT] Gain; "
                                     "[COMMON] Mode"}),
    [](const auto& info) { return std::string(info.param.name); });

// Every write of a batch write answered the same way.
struct WriteAnswerCase {
    const char* name;
    std::uint16_t error;
    DataBlock answer;
    std::uint16_t batchError;
    const char* message;
    std::size_t writes; // sent before the batch ended
};

void PrintTo(const WriteAnswerCase& c, std::ostream* os) {
    *os << c.name;
}

class BatchWriteAnswers : public BatchDriverTest,
                          public ::testing::WithParamInterface<WriteAnswerCase> {};

// Each request of the write pass ends with the case's error and answer; writes counts every entry
// FakeServer recorded.
TEST_P(BatchWriteAnswers, DecideTheResultAndTheExitCode) {
    const WriteAnswerCase& c = GetParam();
    write("DATA/set.cfg", "[HEAT]\r\n" + kvr::test::padded("Setpoint", 20) + "   12,5\r\n");
    start({"/Wset.cfg", "/X"});
    driver->tick();
    ASSERT_EQ(driver->state(), 2);
    runSequence(c.error, c.answer);
    driver->tick();
    driver->tick();
    EXPECT_EQ(server.issued.size(), c.writes);
    EXPECT_EQ(cmdLine.BatchError, c.batchError);
    EXPECT_STREQ(cmdLine.BatchMessage, c.message);
    // bfFailed is set exactly when BatchError is not zero.
    EXPECT_EQ(cmdLine.BatchFlags.has(bfFailed), c.batchError != 0);
    if (c.batchError == 0) {
        EXPECT_TRUE(messages.boxes.empty());
        EXPECT_TRUE(progressHas("batch ended: OK (BatchError 0)")) << progress.str();
        EXPECT_TRUE(progressHas("exit code 0")) << progress.str();
    } else {
        // A failure shows one box, with the same text as BatchMessage.
        EXPECT_EQ(messages.boxes, (std::vector<Box>{{"ATTENZIONE", c.message, false}}));
        EXPECT_TRUE(progressHas("(BatchError " + std::to_string(c.batchError) + ")"))
            << progress.str();
        EXPECT_TRUE(progressHas("exit code 1")) << progress.str();
    }
}

// Only an ACK counts as written. An empty answer and a data block both give an unknown answer, and
// error 5 passes through. Each case sends one request, Setpoint's.
INSTANTIATE_TEST_SUITE_P(
    Answers, BatchWriteAnswers,
    ::testing::Values(
        WriteAnswerCase{"Acknowledged", 0, kvr::test::ack(), 0, "", 1},
        WriteAnswerCase{"NothingAnswered", 0, kvr::test::nothing(), BatchErrorUnknownAnswer,
                        "RISPOSTA SCONOSCIUTA: Setpoint = 12.5", 1},
        WriteAnswerCase{"DataAnswered", 0, kvr::test::reply(2, 'I', 20, 1, {3}),
                        BatchErrorUnknownAnswer, "RISPOSTA SCONOSCIUTA: Setpoint = 12.5", 1},
        WriteAnswerCase{"Ignored", 5, {}, 5, "COMMAND IGNORED BY TARGET: Setpoint = 12.5", 1}),
    [](const auto& info) { return std::string(info.param.name); });

} // namespace

namespace {

// A name paired with the reason refusedBatchName should give for it.
struct NameCase {
    const char* name;
    const char* reason; // empty: the batch read may write the file
};

class BatchReadNames : public BatchDriverTest, public ::testing::WithParamInterface<NameCase> {};

// The data folder gets a subfolder, a link to a file outside it, a dangling link, a link to the
// folder outside it and a FIFO, and each name is checked against them.
TEST_P(BatchReadNames, RefuseFilesOutsideTheDataFolderAndTheDefinition) {
    const NameCase& c = GetParam();
    std::filesystem::create_directories(dir + "DATA/sub");
    write("IN/target.ini", "kept");
    std::filesystem::create_symlink(dir + "IN/target.ini", dir + "DATA/link.cfg");
    std::filesystem::create_symlink(dir + "IN/none.ini", dir + "DATA/dangling.cfg");
    std::filesystem::create_directory_symlink(dir + "IN", dir + "DATA/outside");
    ASSERT_EQ(::mkfifo((dir + "DATA/fifo.cfg").c_str(), 0600), 0);
    // An empty reason expects an empty answer; otherwise the answer names the file and the reason.
    EXPECT_EQ(refusedBatchName(*uiFile, c.name),
              *c.reason ? "NOME DI FILE NON AMMESSO: " + std::string(c.name) + " (" + c.reason + ")"
                        : "");
}

// Names that merely contain ".." are allowed, and a backslash separates folders like a slash does.
// Any ".." component is refused as outside the data folder, even in sub/../UI.csv, whose path
// would end inside it. The definition file is recognised in any letter case.
INSTANTIATE_TEST_SUITE_P(
    Names, BatchReadNames,
    ::testing::Values(NameCase{"out.cfg", ""}, NameCase{"sub/out.cfg", ""},
                      NameCase{"..out.cfg", ""}, NameCase{"sub/x..cfg", ""},
                      NameCase{"../IN/KVR630UI.ini", "FUORI DALLA CARTELLA DATI"},
                      NameCase{"..\\IN\\KVR630UI.ini", "FUORI DALLA CARTELLA DATI"},
                      NameCase{"sub/../../x.cfg", "FUORI DALLA CARTELLA DATI"},
                      NameCase{"..", "FUORI DALLA CARTELLA DATI"},
                      NameCase{"/tmp/out.cfg", "FUORI DALLA CARTELLA DATI"},
                      NameCase{"UI.csv", "E' IL FILE DI DEFINIZIONE IN USO"},
                      NameCase{"ui.CSV", "E' IL FILE DI DEFINIZIONE IN USO"},
                      NameCase{"sub/../UI.csv", "FUORI DALLA CARTELLA DATI"},
                      NameCase{"sub", "NON E' UN FILE"},
                      NameCase{"link.cfg", "E' UN COLLEGAMENTO SIMBOLICO"},
                      NameCase{"dangling.cfg", "E' UN COLLEGAMENTO SIMBOLICO"},
                      NameCase{"fifo.cfg", "NON E' UN FILE"},
                      NameCase{"outside/x.cfg", "FUORI DALLA CARTELLA DATI"}));

// The file a batch write, a compare or an update reads lies in the data
// folder: a link out of it is refused before the file is opened, and nothing
// of the file it leads to reaches the log.
class BatchFileLeavesTheDataFolder : public BatchDriverTest,
                                     public ::testing::WithParamInterface<const char*> {};

// The linked file holds a Setpoint line, so any read of it would put that name in the log.
TEST_P(BatchFileLeavesTheDataFolder, IsRefusedUnread) {
    write("IN/secret.cfg", "[HEAT]\r\n" + kvr::test::padded("Setpoint", 20) + "   12.5\r\n");
    std::filesystem::create_symlink(dir + "IN/secret.cfg", dir + "DATA/link.cfg");
    // The argument is the batch switch followed by the link's name, e.g. "/Wlink.cfg".
    start({std::string(GetParam()) + "link.cfg", "/X"});
    driver->tick();
    EXPECT_EQ(cmdLine.BatchError, BatchErrorNameRefused);
    EXPECT_NE(cmdLine.BatchText.find("FUORI DALLA CARTELLA DATI"), std::string::npos)
        << cmdLine.BatchText;
    // The refusal comes before any request is sent.
    EXPECT_TRUE(server.issued.empty());
    for (const std::string& line : log.lines)
        EXPECT_EQ(line.find("Setpoint"), std::string::npos) << line;
}

// Each case is named by its switch letter alone: W, C or U.
INSTANTIATE_TEST_SUITE_P(Batches, BatchFileLeavesTheDataFolder, ::testing::Values("/W", "/C", "/U"),
                         [](const auto& info) { return std::string(info.param).substr(1); });

// A recording into the batch's own file would be lost when the batch read
// replaces it.
TEST_F(BatchDriverTest, ARecordingMayNotUseTheBatchFile) {
    // The third argument is the batch file's name; when the recording names the same file it is
    // refused.
    const std::string refused = "NOME DI FILE NON AMMESSO: out.cfg (E' IL FILE DEL BATCH)";
    EXPECT_EQ(refusedRecordingName(*uiFile, "out.cfg", "out.cfg"), refused);
    // A ".." component is refused as outside the data folder before any comparison with the batch
    // file.
    EXPECT_EQ(refusedRecordingName(*uiFile, "sub/../out.cfg", "out.cfg"),
              "NOME DI FILE NON AMMESSO: sub/../out.cfg (FUORI DALLA CARTELLA DATI)");
    EXPECT_EQ(refusedRecordingName(*uiFile, "rec.csv", "out.cfg"), "");
    // With no batch file, only the other rules apply.
    EXPECT_EQ(refusedRecordingName(*uiFile, "rec.csv", ""), "");
    EXPECT_EQ(refusedRecordingName(*uiFile, "UI.csv", ""),
              "NOME DI FILE NON AMMESSO: UI.csv (E' IL FILE DI DEFINIZIONE IN USO)");
}

// A read into the definition file is refused; the definition must come out unchanged.
TEST_F(BatchDriverTest, AReadOfARefusedNameEndsBeforeAnythingIsSent) {
    const std::string before = read("DATA/UI.csv");
    start({"/RUI.csv", "/X"});
    // The first tick does not start the batch; the refusal is reported on the second.
    driver->tick();
    EXPECT_FALSE(cmdLine.BatchFlags.has(bfStarted));
    driver->tick();
    EXPECT_EQ(cmdLine.BatchError, BatchErrorNameRefused);
    EXPECT_EQ(cmdLine.BatchText,
              "NOME DI FILE NON AMMESSO: UI.csv (E' IL FILE DI DEFINIZIONE IN USO)");
    EXPECT_TRUE(cmdLine.BatchFlags.has(bfFailed));
    EXPECT_FALSE(cmdLine.BatchFlags.has(bfBatchMode | bfRead | bfReadPending));
    EXPECT_TRUE(server.issued.empty());
    EXPECT_EQ(read("DATA/UI.csv"), before);
}

// A write batch whose file gives nothing to write fails without starting the
// exchange machine.
struct NothingCase {
    const char* name;
    std::string file;
    std::uint16_t error;
    const char* message;
};

void PrintTo(const NothingCase& c, std::ostream* os) {
    *os << c.name;
}

class BatchWriteNothing : public BatchDriverTest,
                          public ::testing::WithParamInterface<NothingCase> {};

// Every case refuses the file before the exchange machine starts, and no row is marked for
// writing.
TEST_P(BatchWriteNothing, FailsAndWritesNothing) {
    const NothingCase& c = GetParam();
    write("DATA/set.cfg", c.file);
    start({"/Wset.cfg", "/X"});
    driver->tick();
    EXPECT_FALSE(cmdLine.BatchFlags.has(bfStarted));
    driver->tick();
    EXPECT_EQ(cmdLine.BatchError, c.error);
    std::string message = c.message;
    const auto at = message.find("{path}");
    // Puts the file's full path where the case's message has {path}.
    if (at != std::string::npos) message.replace(at, 6, dir + "DATA/set.cfg");
    // BatchText keeps only the first line of the message, while the box shows all of it.
    EXPECT_EQ(cmdLine.BatchText, message.substr(0, message.find('\r')));
    EXPECT_EQ(messages.boxes.back(), (Box{"ATTENZIONE", message, false}));
    for (int address : {10, 11, 20})
        EXPECT_FALSE(tables.writeFlag('A', address) || tables.writeFlag('I', address));
    EXPECT_FALSE(cmdLine.BatchFlags.has(bfBatchMode | bfWrite));
    EXPECT_TRUE(progressHas("exit code 1")) << progress.str();
}

// An empty file and a file of section headers name no parameter. A single unknown name refuses the
// whole file, the valid Setpoint line included. Line numbers count every line of the file, and
// without a section header none is named. A value that is not a number and a row repeated within
// its section each count as a bad line.
INSTANTIATE_TEST_SUITE_P(
    Files, BatchWriteNothing,
    ::testing::Values(
        NothingCase{"Empty", "", BatchErrorNothingNamed,
                    "IL FILE NON NOMINA ALCUN PARAMETRO: {path}"},
        NothingCase{"OnlySections", "[HEAT]\r\n\r\n[COMMON]\r\n", BatchErrorNothingNamed,
                    "IL FILE NON NOMINA ALCUN PARAMETRO: {path}"},
        NothingCase{"UnknownName",
                    kvr::test::padded("Setpoint", 20) + "   12.5\r\n" +
                        kvr::test::padded("Nobody", 20) + "      1\r\n",
                    BatchErrorFileRefused,
                    "FILE NON VALIDO, NESSUN VALORE SCRITTO: {path}, 1 RIGHE NON VALIDE NEL FILE"
                    "\r\nRIGA 2 Nobody: PARAMETRO INESISTENTE"},
        NothingCase{"BadValues",
                    "[HEAT]\r\n" + kvr::test::padded("Setpoint", 20) + "   12.5\r\n" +
                        kvr::test::padded("Gain", 20) + "    abc\r\n" +
                        kvr::test::padded("Gain", 20) + "      3\r\n",
                    BatchErrorFileRefused,
                    "FILE NON VALIDO, NESSUN VALORE SCRITTO: {path}, 2 RIGHE NON VALIDE NEL FILE"
                    "\r\nRIGA 3 [HEAT] Gain \"abc\": NON E' UN NUMERO"
                    "\r\nRIGA 4 [HEAT] Gain: RIGA RIPETUTA NELLA SEZIONE"}),
    [](const auto& info) { return std::string(info.param.name); });

// /A: the read runs on each controller in turn, each into a file of its own
// (the address before the extension, also when only a folder has a dot), and
// the end lists each controller with its result.
TEST_F(BatchDriverTest, AReadOnSeveralControllersWritesAFileForEach) {
    // The folder name contains a dot but the file name has none, so the address goes at the end of
    // the name.
    std::filesystem::create_directories(dir + "DATA/site.1");
    std::ostringstream results;
    // Result lines take the form "address|OK|path" or "address|FAILED|reason", one per controller.
    driver->setResultOutput(&results);
    cmdLine.ManyAddresses = true;
    cmdLine.BatchAddresses = {3, 17};
    start({"/Rsite.1/plant", "/X"});
    // Controller 3's pass succeeds with -1234, and controller 17's ends with error 2, a time-out.
    const std::pair<std::uint16_t, std::int16_t> passes[] = {{0, -1234}, {2, 0}};
    for (const auto& [error, value] : passes) {
        // Each pass begins with a tick that starts the next controller's read.
        driver->tick();
        ASSERT_EQ(driver->state(), 1);
        receiveParameters(value);
        finishSequence(error);
        driver->tick();
        driver->tick();
    }
    EXPECT_EQ(addressesChosen(), (std::vector<std::string>{"A3", "A17"}));
    EXPECT_TRUE(exists("DATA/site.1/plant-3"));
    // A failed pass writes no file for its controller.
    EXPECT_FALSE(exists("DATA/site.1/plant-17")) << "its read failed";
    EXPECT_EQ(results.str(),
              "3|OK|" + dir + "DATA/site.1/plant-3\n17|FAILED|T.O. WAITING ANSWER\n");
    // The run's BatchError is the error of the controller that failed.
    EXPECT_EQ(cmdLine.BatchError, 2);
    EXPECT_FALSE(cmdLine.BatchFlags.has(bfBatchMode));
}

// A controller that fails holds up none of those after it: with a display,
// one box at the end names every one that failed.
TEST_F(BatchDriverTest, FailedControllersAreToldTogetherAtTheEnd) {
    cmdLine.ManyAddresses = true;
    cmdLine.BatchAddresses = {3, 17, 20};
    start({"/Rplant", "/X"});
    // Controllers 3 and 20 time out while 17 succeeds.
    for (const std::uint16_t error : {2, 0, 2}) {
        driver->tick();
        ASSERT_EQ(driver->state(), 1);
        // Checked at the start of each pass, so failures already met have shown no box yet.
        EXPECT_TRUE(messages.boxes.empty()) << "no box before the last controller";
        receiveParameters();
        finishSequence(error);
        driver->tick();
        driver->tick();
    }
    EXPECT_EQ(addressesChosen(), (std::vector<std::string>{"A3", "A17", "A20"}));
    // The failed controllers' lines are joined with CRLF into a single box.
    EXPECT_EQ(messages.boxes, (std::vector<Box>{{"ATTENZIONE",
                                                 "3|FAILED|T.O. WAITING ANSWER\r\n"
                                                 "20|FAILED|T.O. WAITING ANSWER",
                                                 false}}));
}

// /V: the operator writes the valid rows of a file with bad lines anyway;
// the bad lines are still named on the progress output.
TEST_F(BatchDriverTest, ValidRowsAreWrittenWhenAskedFor) {
    // 99999 is beyond the signed 16-bit range, so only Setpoint is valid.
    write("DATA/set.cfg", kvr::test::padded("Setpoint", 20) + "   12.5\r\n" +
                              kvr::test::padded("Gain", 20) + "  99999\r\n");
    start({"/Wset.cfg", "/V", "/X"});
    driver->tick();
    ASSERT_EQ(driver->state(), 2);
    runSequence(0, kvr::test::ack());
    driver->tick();
    driver->tick();
    // Only the valid row is sent.
    EXPECT_EQ(server.issued.size(), 1u) << "Setpoint written";
    EXPECT_EQ(cmdLine.BatchError, 0);
    EXPECT_TRUE(messages.boxes.empty());
    // The refused line is still named on the progress output with its line number and the accepted
    // range.
    EXPECT_TRUE(progressHas("batch: RIGA 2 Gain \"99999\": FUORI DALL'INTERVALLO -32768..32767"))
        << progress.str();
    EXPECT_TRUE(progressHas("1 rows written, 1 not in the file (left as they are), 0 lines naming "
                            "no row, 1 values refused"))
        << progress.str();
}

// A batch write that the line ends midway says which rows reached the
// controller, which one may have, and which were never sent.
TEST_F(BatchDriverTest, AWriteEndedByTheLineNamesWhatReachedTheController) {
    // Three rows to write; the steps below show that Mode goes first, then Gain, with Setpoint
    // last.
    write("DATA/set.cfg", "[HEAT]\r\n" + kvr::test::padded("Setpoint", 20) + "   12.5\r\n" +
                              kvr::test::padded("Gain", 20) + "      3\r\n[COMMON]\r\n" +
                              kvr::test::padded("Mode", 20) + "      1\r\n");
    start({"/Wset.cfg", "/X"});
    driver->tick();
    ASSERT_EQ(driver->state(), 2);
    // Steps the machine until the given number of requests has been issued, without ending them,
    // for at most 20 steps.
    auto stepUntilIssued = [&](std::size_t count) {
        for (int turn = 0; turn < 20 && server.issued.size() < count; ++turn)
            exchange.step();
        ASSERT_EQ(server.issued.size(), count);
    };
    stepUntilIssued(1); // Mode (address 20) first: acknowledged
    server.complete(0, kvr::test::ack());
    stepUntilIssued(2); // Gain (address 11): no answer yet
    // While Gain's write is on the line the driver is still writing. The report counts Mode as
    // written, Gain as maybe written and Setpoint as not sent.
    EXPECT_TRUE(driver->writing());
    EXPECT_EQ(driver->writeReport(),
              ": RIGHE SCRITTE 1 (Mode = 1), Gain = 3 (FORSE SCRITTA), RIGHE NON INVIATE 1");
    // Gain's write ends with a time-out, and every request after it ends the same way.
    server.complete(2);
    runSequence(2, DataBlock{});
    driver->tick();
    driver->tick();
    EXPECT_EQ(cmdLine.BatchError, 2);
    // The same report, followed by the exit code, closes the progress output.
    EXPECT_TRUE(
        progressHas(": RIGHE SCRITTE 1 (Mode = 1), Gain = 3 (FORSE SCRITTA), RIGHE NON INVIATE 1, "
                    "exit code 1"))
        << progress.str();
}

TEST_F(BatchDriverTest, AFileThatIsNotAFileIsNamedWithTheReason) {
    // A folder under the file's name gives the file-not-found error, with a text that says the
    // name is not a file.
    std::filesystem::create_directories(dir + "DATA/set.cfg");
    start({"/Wset.cfg", "/X"});
    driver->tick();
    driver->tick();
    EXPECT_EQ(cmdLine.BatchError, BatchErrorFileNotFound);
    EXPECT_EQ(cmdLine.BatchText, "NON E' UN FILE: " + dir + "DATA/set.cfg");
}

} // namespace

namespace {

// The driver reads time from the clock it is given: progress is paced by the
// tick, without waiting.
TEST_F(BatchDriverTest, ReportsProgressOnceASecondOfTheClockItIsGiven) {
    // The clock is moved by hand; the run starts at tick 5000.
    PublishedClock clock;
    clock.publishTick(5000);
    std::ostringstream paced;
    // A driver of its own is built, on the same fixture members, so that it reads this clock.
    TBatchDriver timed(cmdLine, *uiFile, tables, exchange, messages, log, &paced, clock);
    start({"/Rout.cfg"});
    timed.tick();
    ASSERT_EQ(timed.state(), 1);
    tables.storeReceived('A', 10, 1);
    // After the start at 5000, nothing is reported at 5999 or 6000, then a report comes at 6001.
    // After that report, nothing comes at 6500 or 7001, and the next report comes at 7002. A
    // report comes only once more than 1000 ms have passed since the last one.
    const std::pair<std::uint32_t, bool> steps[] = {{5999, false}, {6000, false}, {6001, true},
                                                    {6500, false}, {7001, false}, {7002, true}};
    for (auto [tick, reported] : steps) {
        // Emptied before each tick, so only what that tick writes is searched.
        paced.str("");
        clock.publishTick(tick);
        timed.tick();
        EXPECT_EQ(paced.str().find("values received") != std::string::npos, reported) << tick;
    }
}

} // namespace

namespace {

// The controller behind the fake server for a compare or an update: it sends
// one of its values a poll after a force 1, and keeps what is written as
// keep() makes of it (its own limits).
struct ScriptedController {
    // Values are keyed by type and address. The ordered map sends A before I, and lower addresses
    // first.
    std::map<std::pair<char, int>, std::int16_t> values;
    std::function<std::int16_t(std::int16_t)> keep = [](std::int16_t v) { return v; };
    // How many values have gone out since the last F1.
    std::size_t sent = 0;

    // Answers a request as FakeServer recorded it. F1 starts the values over, and each E5 gets the
    // next value as a one-value data block, or an empty answer once all have gone. "W I11=3"
    // stores keep(3) under I11, and every request other than E5 gets an ACK.
    DataBlock answer(const std::string& request) {
        if (request == "F1") sent = 0;
        if (request == "E5") {
            if (sent >= values.size()) return kvr::test::nothing();
            auto it = std::next(values.begin(), static_cast<std::ptrdiff_t>(sent++));
            return kvr::test::reply(2, it->first.first, static_cast<std::uint8_t>(it->first.second),
                                    1, {static_cast<std::uint16_t>(it->second)});
        }
        if (request.rfind("W ", 0) == 0) {
            const std::size_t eq = request.find('=');
            // The type letter is at index 2 and the address runs from index 3 up to the '='.
            const int address = std::stoi(request.substr(3, eq - 3));
            values[{request[2], address}] =
                keep(static_cast<std::int16_t>(std::stoi(request.substr(eq + 1))));
        }
        return kvr::test::ack();
    }
};

struct CompareCase {
    const char* name;
    const char* batch;
    std::map<std::pair<char, int>, std::int16_t> controller;
    std::int16_t gainKept; // the highest Gain the controller keeps
    std::vector<std::string> writes;
    std::string out;
    std::uint16_t batchError;
    const char* message;
    const char* exitCode;
};

void PrintTo(const CompareCase& c, std::ostream* os) {
    *os << c.name;
}

// Runs whole batches against the scripted controller instead of one fixed answer.
class ControllerBatch : public BatchDriverTest {
  protected:
    // The batch to its end: each pass of the exchange machine answered by
    // the controller.
    void runBatch() {
        // At most 20 driver ticks. After each one, the exchange machine is stepped (at most 200
        // times) while a pass runs, and every new request is answered by the controller without an
        // error. The ASSERT fails when batch mode has not ended by then.
        for (int tick = 0; tick < 20 && cmdLine.BatchFlags.has(bfBatchMode); ++tick) {
            driver->tick();
            for (int turn = 0; turn < 200 && cmdLine.BatchFlags.has(bfStarted | bfRead | bfWrite) &&
                               !cmdLine.BatchState.has(bsSequenceDone);
                 ++turn) {
                const std::size_t before = server.issued.size();
                exchange.step();
                if (server.issued.size() > before)
                    server.complete(0, controller.answer(server.issued.back()));
            }
        }
        ASSERT_FALSE(cmdLine.BatchFlags.has(bfBatchMode));
    }
    // Only the write requests, in the order sent.
    std::vector<std::string> writes() const {
        std::vector<std::string> sent;
        for (const std::string& r : server.issued)
            if (r.rfind("W ", 0) == 0) sent.push_back(r);
        return sent;
    }

    ScriptedController controller;
    std::ostringstream out;
};

class CompareAndUpdate : public ControllerBatch,
                         public ::testing::WithParamInterface<CompareCase> {};

// Setpoint 12.5 and Gain 3 in the file, Mode and the measurement left out.
TEST_P(CompareAndUpdate, WriteOnlyWhatDiffersAndCheckIt) {
    const CompareCase& c = GetParam();
    write("DATA/set.cfg", "[HEAT]\r\n" + kvr::test::padded("Setpoint", 20) + "   12.5 C\r\n" +
                              kvr::test::padded("Gain", 20) + "      3\r\n");
    controller.values = c.controller;
    // The controller holds at most gainKept, so a lower gainKept makes a written value read back
    // differently.
    controller.keep = [&c](std::int16_t v) { return std::min(v, c.gainKept); };
    driver->setResultOutput(&out);
    start({c.batch, "/X"});
    runBatch();
    EXPECT_EQ(writes(), c.writes);
    EXPECT_EQ(out.str(), c.out);
    EXPECT_EQ(cmdLine.BatchError, c.batchError);
    EXPECT_EQ(cmdLine.BatchText, c.message);
    // BatchDiffers is set exactly when the exit code is 3.
    EXPECT_EQ(cmdLine.BatchDiffers, std::string(c.exitCode) == "3");
    EXPECT_TRUE(progressHas(std::string("exit code ") + c.exitCode)) << progress.str();
    EXPECT_EQ(messages.boxes.size(), c.batchError != 0 ? 1u : 0u);
    // Every row line of the result, such as "HEAT|Gain|3|4|", is also logged after "batch:
    // differs: "; the summary line has no '|' and is skipped.
    for (const std::string& row : kvr::splitLines(c.out)) {
        if (row.find('|') == std::string::npos) continue;
        EXPECT_NE(std::find(log.lines.begin(), log.lines.end(), "batch: differs: " + row),
                  log.lines.end())
            << row;
    }
}

// Same matches the file: 125 is Setpoint's 12.5 and Gain is 3. The measurement A1 is sent too but
// is not in the file.
const std::map<std::pair<char, int>, std::int16_t> Same = {
    {{'A', 1}, 200}, {{'A', 10}, 125}, {{'I', 11}, 3}, {{'I', 20}, 1}};
// Only Gain differs from the file.
const std::map<std::pair<char, int>, std::int16_t> GainFour = {
    {{'A', 1}, 200}, {{'A', 10}, 125}, {{'I', 11}, 4}, {{'I', 20}, 1}};
// Gain is never sent.
const std::map<std::pair<char, int>, std::int16_t> NoGain = {
    {{'A', 1}, 200}, {{'A', 10}, 125}, {{'I', 20}, 1}};

// A compare that finds a difference exits with 3, and the row line gives the file's value before
// the controller's. An update writes only the differing Gain and checks it: when the controller
// keeps 2 instead of 3, the update fails with the sent and read-back values. A row the controller
// never sends fails both compare and update with no row lines, and the update then writes nothing.
INSTANTIATE_TEST_SUITE_P(
    Batches, CompareAndUpdate,
    ::testing::Values(
        CompareCase{"CompareIdentical",
                    "/Cset.cfg",
                    Same,
                    99,
                    {},
                    "RIGHE CONFRONTATE 2, DIVERSE 0, NON PRESENTI NEL CONTROLLORE 0\n",
                    0,
                    "",
                    "0"},
        CompareCase{"CompareOneRowDiffers",
                    "/Cset.cfg",
                    GainFour,
                    99,
                    {},
                    "HEAT|Gain|3|4|\n"
                    "RIGHE CONFRONTATE 2, DIVERSE 1, NON PRESENTI NEL CONTROLLORE 0\n",
                    0,
                    "",
                    "3"},
        CompareCase{"CompareRowNotReceivedFails",
                    "/Cset.cfg",
                    NoGain,
                    99,
                    {},
                    "",
                    BatchErrorRowsMissing,
                    "RIGHE NON RICEVUTE DAL CONTROLLORE 1: [HEAT] Gain",
                    "1"},
        CompareCase{"UpdateIdenticalWritesNothing",
                    "/Uset.cfg",
                    Same,
                    99,
                    {},
                    "RIGHE INVARIATE 2, SCRITTE 0, NON RIUSCITE 0\n",
                    0,
                    "",
                    "0"},
        CompareCase{"UpdateWritesTheRowThatDiffers",
                    "/Uset.cfg",
                    GainFour,
                    99,
                    {"W I11=3"},
                    "HEAT|Gain|3|4|\nRIGHE INVARIATE 1, SCRITTE 1, NON RIUSCITE 0\n",
                    0,
                    "",
                    "0"},
        CompareCase{"UpdateOfARowTheControllerKeepsElsewhere",
                    "/Uset.cfg",
                    GainFour,
                    2,
                    {"W I11=3"},
                    "HEAT|Gain|3|4|\nRIGHE INVARIATE 1, SCRITTE 0, NON RIUSCITE 1\n",
                    BatchErrorNotTaken,
                    "VALORI NON PRESI DAL CONTROLLORE: [HEAT] Gain: INVIATO 3, RILETTO 2",
                    "1"},
        CompareCase{"UpdateWritesNothingWhenARowWasNotReceived",
                    "/Uset.cfg",
                    NoGain,
                    99,
                    {},
                    "",
                    BatchErrorRowsMissing,
                    "RIGHE NON RICEVUTE DAL CONTROLLORE 1: [HEAT] Gain",
                    "1"}),
    [](const auto& info) { return std::string(info.param.name); });

// A compare checks the file as a batch write does, before anything is sent.
TEST_F(BatchDriverTest, ACompareOfABadFileSendsNothing) {
    // The file names a parameter the definition lacks, so it is refused before any request.
    write("DATA/bad.cfg", kvr::test::padded("Setpont", 20) + "   12.5\r\n");
    start({"/Ubad.cfg", "/X"});
    driver->tick();
    driver->tick();
    EXPECT_TRUE(server.issued.empty());
    EXPECT_EQ(cmdLine.BatchError, BatchErrorFileRefused);
    EXPECT_FALSE(cmdLine.BatchFlags.has(bfBatchMode | bfStarted));
    EXPECT_TRUE(progressHas("exit code 1")) << progress.str();
}

// Without /X the exchange machine waits between the passes, sending
// nothing, and goes back to polling only once the batch is over.
TEST_F(ControllerBatch, AnUpdateWithoutExitTakesEveryPass) {
    // Only Gain is in the file and the controller holds 4, so one write of 3 is expected.
    write("DATA/set.cfg", "[HEAT]\r\n" + kvr::test::padded("Gain", 20) + "      3\r\n");
    controller.values = {{{'I', 11}, 4}};
    start({"/Uset.cfg"});
    runBatch();
    EXPECT_EQ(writes(), (std::vector<std::string>{"W I11=3"}));
    EXPECT_EQ(cmdLine.BatchError, 0);
    // The controller now holds what was written.
    EXPECT_EQ(controller.values.at({'I', 11}), 3);
    EXPECT_EQ(std::count(server.issued.begin(), server.issued.end(), "V"), 0)
        << "no polling between the passes";
    // One more turn after the batch sends a version request again.
    exchange.turn();
    EXPECT_EQ(server.issued.back(), "V") << "polling again after the batch";
}

// An update that the line ends within its writes names the rows that reached
// the controller; the rows that did not differ are neither written nor named.
TEST_F(ControllerBatch, AnUpdateEndedWithinItsWritesNamesTheRowsWritten) {
    // Setpoint (100 against 125) and Gain (4 against 3) differ, while Mode matches.
    write("DATA/set.cfg", "[HEAT]\r\n" + kvr::test::padded("Setpoint", 20) + "   12.5 C\r\n" +
                              kvr::test::padded("Gain", 20) + "      3\r\n[COMMON]\r\n" +
                              kvr::test::padded("Mode", 20) + "      1\r\n");
    controller.values = {{{'A', 10}, 100}, {{'I', 11}, 4}, {{'I', 20}, 1}};
    start({"/Uset.cfg", "/X"});
    // Ticks and answers the read pass until the driver reaches state 5.
    for (int tick = 0; tick < 20 && driver->state() != 5; ++tick) {
        driver->tick();
        for (int turn = 0; turn < 200 && !cmdLine.BatchState.has(bsSequenceDone) &&
                           cmdLine.BatchFlags.has(bfStarted | bfRead);
             ++turn) {
            const std::size_t before = server.issued.size();
            exchange.step();
            if (server.issued.size() > before)
                server.complete(0, controller.answer(server.issued.back()));
        }
    }
    ASSERT_EQ(driver->state(), 5) << "the update's write pass";
    const std::size_t before = server.issued.size();
    // Steps until two more requests have gone out; only Gain's write is answered, so Setpoint's
    // stays on the line.
    for (int turn = 0; turn < 20 && server.issued.size() < before + 2; ++turn) {
        const std::size_t issued = server.issued.size();
        exchange.step();
        if (server.issued.size() > issued && server.issued.back() == "W I11=3")
            server.complete(0, kvr::test::ack());
    }
    ASSERT_EQ(server.issued.back(), "W A10=125");
    // Mode did not differ, so it is neither written nor named.
    EXPECT_EQ(driver->writeReport(),
              ": RIGHE SCRITTE 1 (Gain = 3), Setpoint = 12.5 (FORSE SCRITTA), RIGHE NON INVIATE 0");
}

// /A: each controller is first asked for its version once with a short
// time-out; one that is silent costs that alone, and a port that cannot be
// used stops the run, since no controller after it could answer either. The
// end line of each controller is its own; the run's exit code comes last.
struct ManyCase {
    const char* name;
    std::uint16_t probeError17; // what the short request to controller 17 ends with
    std::vector<std::string> chosen;
    std::string results;
    const char* progressLine;
};

void PrintTo(const ManyCase& c, std::ostream* os) {
    *os << c.name;
}

class ManyControllers : public ControllerBatch, public ::testing::WithParamInterface<ManyCase> {};

TEST_P(ManyControllers, AskEachOnceBeforeItsRead) {
    const ManyCase& c = GetParam();
    controller.values = {{{'A', 10}, 125}, {{'I', 11}, 3}, {{'I', 20}, 1}};
    driver->setResultOutput(&out);
    // The 97 ms shows up in each recorded probe request.
    driver->setProbeTimeout(97);
    cmdLine.ManyAddresses = true;
    cmdLine.BatchAddresses = {3, 17, 20};
    start({"/Rplant.cfg", "/X"});
    for (int tick = 0; tick < 40 && cmdLine.BatchFlags.has(bfBatchMode); ++tick) {
        driver->tick();
        for (int turn = 0; turn < 200 && cmdLine.BatchFlags.has(bfStarted | bfRead) &&
                           !cmdLine.BatchState.has(bsSequenceDone);
             ++turn) {
            const std::size_t before = server.issued.size();
            exchange.step();
            if (server.issued.size() == before) continue;
            const std::string& request = server.issued.back();
            // Probes are recorded as raw "R1 @<address>" requests. The probe to 17 fails with the
            // case's error, and every other probe gets a version answer carrying the address
            // asked.
            if (request.rfind("R1 @17", 0) == 0 && c.probeError17 != 0)
                server.complete(c.probeError17);
            else if (request.rfind("R1 @", 0) == 0)
                server.complete(0, kvr::test::versionAnswer(server.requests.back().address));
            else
                server.complete(0, controller.answer(request));
        }
    }
    ASSERT_FALSE(cmdLine.BatchFlags.has(bfBatchMode));
    // The controller the requests go to, each time it changes, and the short
    // requests.
    std::vector<std::string> chosen;
    // Rebuilds the order of controllers from the requests themselves. The "A" entries are skipped,
    // since requests holds only the real requests and k walks it in step with the other issued
    // entries. std::exchange hands back the previous address while storing the new one, so a
    // controller is listed each time it changes.
    int to = -1;
    std::size_t k = 0;
    for (const std::string& r : server.issued) {
        if (r.rfind("A", 0) == 0) continue;
        const int address = server.requests[k++].address;
        if (address != std::exchange(to, address)) chosen.push_back("A" + std::to_string(address));
        if (r.rfind("R1", 0) == 0) chosen.push_back(r);
    }
    EXPECT_EQ(chosen, c.chosen);
    std::string results = c.results;
    // Every "DIR/" in the expected results becomes the test's folder.
    for (std::size_t at; (at = results.find("DIR/")) != std::string::npos;)
        results.replace(at, 4, dir);
    EXPECT_EQ(out.str(), results);
    // In both cases the run's BatchError is the error of controller 17's probe.
    EXPECT_EQ(cmdLine.BatchError, c.probeError17);
    EXPECT_TRUE(progressHas(c.progressLine)) << progress.str();
    EXPECT_TRUE(progressHas("controller 3 OK")) << progress.str();
    // The end line of each controller does not carry the run's exit code.
    EXPECT_FALSE(progressHas("exit code 0")) << "no controller's line claims the run's code";
    EXPECT_TRUE(progressHas("exit code 1")) << progress.str();
}

// A silent controller costs only its probe, and 20 is still read. An unusable port stops the run
// after 17, so 20 is never chosen and the end line counts 2 of 3.
INSTANTIATE_TEST_SUITE_P(
    Batches, ManyControllers,
    ::testing::Values(
        ManyCase{"SilentControllerCostsOneShortTry",
                 kvr::protocol::ErrTimeoutAnswer,
                 {"A3", "R1 @3 tries 1 check 1 97ms", "A17", "R1 @17 tries 1 check 1 97ms", "A20",
                  "R1 @20 tries 1 check 1 97ms"},
                 "3|OK|DIR/DATA/plant-3.cfg\n17|FAILED|T.O. WAITING ANSWER\n"
                 "20|OK|DIR/DATA/plant-20.cfg\n",
                 "batch ended on 3 of 3 controllers: 1 failed, 0 differ, exit code 1"},
        ManyCase{"APortNotUsableStopsTheRun",
                 kvr::protocol::ErrPortUnusable,
                 {"A3", "R1 @3 tries 1 check 1 97ms", "A17", "R1 @17 tries 1 check 1 97ms"},
                 "3|OK|DIR/DATA/plant-3.cfg\n17|FAILED|COM1: ERRORE DELLA PORTA\n",
                 "batch ended on 2 of 3 controllers: 1 failed, 0 differ, exit code 1"}),
    [](const auto& info) { return std::string(info.param.name); });

} // namespace

namespace {

// LOAD on the panel against the scripted controller through the interactive
// exchange machine: Setpoint 12.5 and Gain 3 in the file.
struct LoadCheckCase {
    const char* name;
    std::map<std::pair<char, int>, std::int16_t> controller;
    std::int16_t gainKept; // the highest Gain the controller keeps
    std::vector<std::string> writes;
    const char* summary; // after the check
    const char* failed;
};

void PrintTo(const LoadCheckCase& c, std::ostream* os) {
    *os << c.name;
}

class LoadChecks : public ControllerBatch, public ::testing::WithParamInterface<LoadCheckCase> {
  protected:
    // Steps the machine, each request answered by the controller.
    void exchangeSteps(int n) {
        // Steps the interactive machine n times, answering each new request from the scripted
        // controller.
        for (int i = 0; i < n; ++i) {
            const std::size_t before = server.issued.size();
            exchange.step();
            if (server.issued.size() > before)
                server.complete(0, controller.answer(server.issued.back()));
        }
    }
    // Writes the file with Setpoint 12.5 and Gain 3, loads it through the definition's parameter
    // loader and applies its values into the given tables.
    TApplyResult loadFile(ValueTables& into) {
        write("DATA/set.cfg", "[HEAT]\r\n" + kvr::test::padded("Setpoint", 20) + "   12.5 C\r\n" +
                                  kvr::test::padded("Gain", 20) + "      3\r\n");
        uiFile->setPathInDataFolder("set.cfg");
        EXPECT_TRUE(uiFile->loadParameters());
        return uiFile->applyParameters(into);
    }
};

TEST_P(LoadChecks, WriteWhatDiffersAndTellWhatDidNotTake) {
    const LoadCheckCase& c = GetParam();
    controller.values = c.controller;
    controller.keep = [&c](std::int16_t v) { return std::min(v, c.gainKept); };
    // Forty steps of polling bring the controller's values into tables before the check.
    exchangeSteps(40);
    ValueTables fileValues;
    const TApplyResult applied = loadFile(fileValues);
    TLoadCheck check(*uiFile, tables, exchange);
    // Compares the file's values with those received; Setpoint and Gain make the two rows.
    check.compare(applied, fileValues);
    ASSERT_EQ(check.rows().size(), 2u);
    // Polling has happened, but nothing is written before writeDifferences.
    EXPECT_TRUE(server.issued.size() > 0 && writes().empty());

    check.writeDifferences();
    // At most 20 rounds of ten answered steps, each followed by a tick, until the check is done.
    for (int i = 0; i < 20 && check.phase() != TLoadCheck::Phase::Done; ++i) {
        exchangeSteps(10);
        check.tick();
    }
    ASSERT_EQ(check.phase(), TLoadCheck::Phase::Done);
    EXPECT_EQ(writes(), c.writes);
    EXPECT_EQ(check.resultSummary(), c.summary);
    EXPECT_EQ(check.failedText(), c.failed);
    // The not-taken flag is set on Gain only when the failure text names it.
    EXPECT_EQ(tables.notTaken('I', 11), std::string(c.failed).find("Gain") != std::string::npos);
    EXPECT_FALSE(tables.notTaken('A', 10));
}

// Unlike the batch update, a row the controller never sent is neither written nor counted as a
// failure here; only Setpoint counts as unchanged.
INSTANTIATE_TEST_SUITE_P(
    Panel, LoadChecks,
    ::testing::Values(
        LoadCheckCase{
            "NothingDiffers", Same, 99, {}, "RIGHE INVARIATE 2, SCRITTE 0, NON RIUSCITE 0", ""},
        LoadCheckCase{"OneRowDiffersAndTakes",
                      GainFour,
                      99,
                      {"W I11=3"},
                      "RIGHE INVARIATE 1, SCRITTE 1, NON RIUSCITE 0",
                      ""},
        LoadCheckCase{"TheControllerKeepsAnotherValue",
                      GainFour,
                      2,
                      {"W I11=3"},
                      "RIGHE INVARIATE 1, SCRITTE 0, NON RIUSCITE 1",
                      "[HEAT] Gain: INVIATO 3, RILETTO 2"},
        LoadCheckCase{"ARowNeverSentIsNotWritten",
                      NoGain,
                      99,
                      {},
                      "RIGHE INVARIATE 1, SCRITTE 0, NON RIUSCITE 0",
                      ""}),
    [](const auto& info) { return std::string(info.param.name); });

// A row written that the controller does not send again within the time is
// named as not read back.
TEST_F(LoadChecks, ARowNotReadBackInTimeFails) {
    // Only Gain differs. The clock starts at 1000 and is moved by hand.
    controller.values = GainFour;
    exchangeSteps(40);
    ValueTables fileValues;
    const TApplyResult applied = loadFile(fileValues);
    PublishedClock clock;
    clock.publishTick(1000);
    TLoadCheck check(*uiFile, tables, exchange, clock);
    check.compare(applied, fileValues);
    ASSERT_EQ(check.writeDifferences(), 1);
    // These steps send the write; no step follows, so the controller never sends Gain again.
    exchangeSteps(10);
    EXPECT_FALSE(check.tick()) << "the write has left: the read is asked for";
    ASSERT_EQ(check.phase(), TLoadCheck::Phase::ReadingBack);
    // At exactly the time-out the check is still waiting; one more millisecond ends it with Gain
    // not read back.
    clock.publishTick(1000 + LoadReadBackTimeout);
    EXPECT_FALSE(check.tick());
    clock.publishTick(1001 + LoadReadBackTimeout);
    EXPECT_TRUE(check.tick());
    EXPECT_EQ(check.failedText(), "[HEAT] Gain: INVIATO 3, NON RILETTO");
    EXPECT_TRUE(tables.notTaken('I', 11));
}

} // namespace
