// A recording with /L, without a display, against a simulator whose
// measurements drift: ended by SIGTERM, the file holds the header and one row
// a second with the values the simulator held.

#include "e2e_support.h"
#include "kvr/app/core/csvrow.h"
#include "kvr/app/core/trendsampler.h"
#include "kvr/app/sinks.h"
#include "kvr/app/uifile.h"
#include "kvr/textfile.h"

#include <atomic>
#include <csignal>
#include <ctime>
#include <filesystem>
#include <gtest/gtest.h>
#include <iomanip>
#include <map>
#include <set>
#include <sstream>
#include <thread>

using namespace kvr;
using namespace kvr::app;

namespace {

using Values = std::map<std::pair<char, int>, std::set<int>>;

// Every value each variable of the state file held while the watch ran.
class StateWatch {
  public:
    explicit StateWatch(std::string path)
        : path_(std::move(path)), thread_([this] {
              while (!stop_) {
                  take();
                  std::this_thread::sleep_for(std::chrono::milliseconds(20));
              }
          }) {}
    ~StateWatch() { end(); }
    Values end() {
        stop_ = true;
        if (thread_.joinable()) thread_.join();
        take();
        return seen_;
    }

  private:
    void take() {
        std::istringstream in(simdriver::readFile(path_));
        char type;
        int address, value;
        while (in >> type >> address >> value)
            seen_[{type, address}].insert(value);
    }

    std::string path_;
    Values seen_;
    std::atomic<bool> stop_{false};
    std::thread thread_;
};

std::vector<std::string> fields(const std::string& line) {
    std::vector<std::string> out(1);
    for (char c : line)
        if (c == ',')
            out.emplace_back();
        else
            out.back() += c;
    return out;
}

std::time_t localSecond(const std::string& text) {
    std::tm t{};
    std::istringstream in(text);
    in >> std::get_time(&t, "%Y-%m-%d %H:%M:%S");
    t.tm_isdst = -1;
    return in.fail() ? -1 : std::mktime(&t);
}

TEST(Recording, EndsOnSigtermWithOneRowASecondOfTheSimulatorsValues) {
    e2e::ProgramDir program;
    StderrMessages messages;
    JotBoxLog log;
    TUIFile ui(program.path() + "/", "DATA", messages, log);
    ui.setFileName("UI.csv");
    ASSERT_TRUE(ui.load());
    const std::vector<SeriesInfo> series = measurementSeries(ui.rows());
    ASSERT_GE(series.size(), 10u);

    program.startSimulator({"--drift-ms", "700", "--seed", "7"});
    StateWatch watch(program.file(e2e::ProgramDir::stateFile()));
    const std::string path = program.file("DATA/rec.csv");
    const pid_t pid = program.start({"/Lrec.csv"});
    int valued = 0;
    for (int i = 0; i < 300 && valued < 6; ++i) {
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
        valued = 0;
        for (const auto& line : splitLines(simdriver::readFile(path)))
            valued += line.find(",,") == std::string::npos && line.rfind("time", 0) != 0;
    }
    const e2e::ProgramRun run = program.stop(pid, SIGTERM);
    const Values seen = watch.end();
    ASSERT_EQ(run.exitCode, 0) << run.err;
    EXPECT_EQ(run.err, "");

    const std::string text = simdriver::readFile(path);
    ASSERT_EQ(text.substr(text.size() - 2), "\r\n") << "the last row is whole";
    const std::vector<std::string> lines = splitLines(text);
    ASSERT_GE(lines.size(), 7u) << text;
    EXPECT_EQ(lines[0] + "\r\n", csvHeader(series));

    std::time_t previous = -1;
    std::set<std::string> distinct;
    for (std::size_t r = 1; r < lines.size(); ++r) {
        const std::vector<std::string> row = fields(lines[r]);
        ASSERT_EQ(row.size(), series.size() + 1) << lines[r];
        const std::time_t t = localSecond(row[0]);
        if (previous != -1) {
            EXPECT_EQ(t - previous, 1) << lines[r - 1] << " / " << lines[r];
        }
        previous = t;
        if (row[1].empty()) continue; // before the first values came
        distinct.insert(lines[r].substr(lines[r].find(',')));
        for (std::size_t i = 0; i < series.size(); ++i) {
            const SeriesInfo& s = series[i];
            std::set<std::string> held;
            for (int raw : seen.at({s.type, s.address}))
                held.insert(
                    csvValue(displayValue(static_cast<std::int16_t>(raw), s.decimals), s.decimals));
            EXPECT_TRUE(held.count(row[i + 1]))
                << s.name << " = " << row[i + 1] << " in " << lines[r];
        }
    }
    EXPECT_GE(valued, 6);
    EXPECT_GE(distinct.size(), 2u) << "a change of the simulator shows";

    std::string jot;
    for (const auto& entry : std::filesystem::directory_iterator(program.file("LOG")))
        jot += simdriver::readFile(entry.path().string());
    for (const char* line : {"RECORDING START: ", "END ON SIGNAL SIGTERM",
                             "RECORDING END: ", "PROTOCOL END", "PROTOCOL UNSUBSCRIBE"})
        EXPECT_NE(jot.find(line), std::string::npos) << line;
}

// Sent once the program talks to the controller: SIGINT ends it as SIGTERM
// does, and a batch that is running counts as failed.
TEST(Signals, EndTheProgramInOrderAndFailARunningBatch) {
    const struct {
        int signal;
        std::vector<std::string> simulator;
        std::vector<std::string> args;
        int exitCode;
        const char* err;
    } cases[] = {
        {SIGINT, {}, {"/Lrec.csv"}, 0, ""},
        {SIGTERM,
         {"--fault", "silence:rate=1"},
         {"/Rread.cfg", "/X"},
         1,
         "batch read into read.cfg started\n"
         "batch ended: BATCH INTERROTTO DA UN SEGNALE (BatchError 9993), exit code 1\n"},
    };
    for (const auto& c : cases) {
        e2e::ProgramDir program;
        program.startSimulator(c.simulator);
        const pid_t pid = program.start(c.args);
        for (int i = 0; i < 300; ++i) {
            if (simdriver::readFile(program.file("sim.err")).find(" RX ") != std::string::npos)
                break;
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
        }
        const e2e::ProgramRun run = program.stop(pid, c.signal);
        EXPECT_EQ(run.exitCode, c.exitCode) << run.err;
        EXPECT_EQ(run.err, c.err);
        EXPECT_FALSE(std::filesystem::exists(program.file("DATA/read.cfg")));
        std::string jot;
        for (const auto& entry : std::filesystem::directory_iterator(program.file("LOG")))
            jot += simdriver::readFile(entry.path().string());
        const std::string name = c.signal == SIGINT ? "SIGINT" : "SIGTERM";
        EXPECT_NE(jot.find("END ON SIGNAL " + name), std::string::npos);
        EXPECT_NE(jot.find("PROTOCOL UNSUBSCRIBE"), std::string::npos);
    }
}

// Without a display nobody would see that nothing is recorded: the program
// says why and ends as after a fatal start-up error.
TEST(Recording, WithoutADisplayAFileThatCannotBeRecordedIntoEndsTheProgram) {
    const struct {
        const char* arg;
        std::string err;
    } cases[] = {
        {"/L../x.csv", "FATAL ERROR: NOME DI FILE NON AMMESSO: ../x.csv (FUORI DALLA CARTELLA "
                       "DATI)\n"},
        {"/LUI.csv", "FATAL ERROR: NOME DI FILE NON AMMESSO: UI.csv (E' IL FILE DI DEFINIZIONE "
                     "IN USO)\n"},
        {"/Lmissing/x.csv", "FATAL ERROR: REGISTRAZIONE NON AVVIATA: "},
    };
    for (const auto& c : cases) {
        e2e::ProgramDir program;
        const std::string ui = simdriver::readFile(program.file("DATA/UI.csv"));
        const e2e::ProgramRun run = program.run({c.arg});
        EXPECT_EQ(run.exitCode, 2) << c.arg;
        EXPECT_EQ(run.err.substr(0, c.err.size()), c.err) << c.arg;
        EXPECT_EQ(simdriver::readFile(program.file("DATA/UI.csv")), ui);
    }
}

} // namespace
