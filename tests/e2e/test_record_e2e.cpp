// A recording with /L, without a display, against a simulator whose
// measurements drift: ended by SIGTERM, the file holds the header and one row
// a second with the values the simulator held.

#include "e2e_support.h"
#include "kvr/app/core/csvrow.h"
#include "kvr/app/core/trendsampler.h"
#include "kvr/app/sinks.h"
#include "kvr/app/uifile.h"
#include "kvr/textfile.h"
#include "program_series.h"

#include <atomic>
#include <csignal>
#include <cstdlib>
#include <ctime>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <functional>
#include <gtest/gtest.h>
#include <iomanip>
#include <map>
#include <set>
#include <sstream>
#include <sys/resource.h>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>

using namespace kvr;
using namespace kvr::app;

namespace {

using e2e::programSeries;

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

// The local date of a time as a recording's %Y%m%d gives it.
std::string localDay(std::time_t time) {
    std::tm local{};
    ::localtime_r(&time, &local);
    char day[16];
    std::strftime(day, sizeof day, "%Y%m%d", &local);
    return day;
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
    const std::vector<SeriesInfo> series = programSeries(program);
    ASSERT_FALSE(series.empty());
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

// The rows of a recording file after its header, each split into its fields.
std::vector<std::vector<std::string>> rowsOf(const std::string& path) {
    std::vector<std::vector<std::string>> rows;
    for (const std::string& line : splitLines(simdriver::readFile(path)))
        if (line.rfind("time", 0) != 0) rows.push_back(fields(line));
    return rows;
}

std::size_t valuedRows(const std::string& path) {
    std::size_t valued = 0;
    for (const auto& row : rowsOf(path))
        valued += row.size() > 1 && !row[1].empty();
    return valued;
}

bool waitFor(const std::function<bool()>& done, std::chrono::seconds within);

// A controller that falls silent keeps its last values in the tables while
// the program's tries run (six seconds): the rows leave them out once its
// last answer is older than the staleness limit (2 s), and have them again
// once it answers.
TEST(Recording, ASilentControllersLastValuesAreLeftOutAfterTheStalenessLimit) {
    e2e::ProgramDir program;
    program.startSimulator();
    const std::string path = program.file("DATA/rec.csv");
    const pid_t pid = program.start({"/Lrec.csv"});
    ASSERT_TRUE(waitFor([&] { return valuedRows(path) >= 3; }, std::chrono::seconds(30)));
    const std::time_t stopped = std::time(nullptr);
    const pid_t simulator = program.simulator().pid();
    ::kill(simulator, SIGSTOP);
    std::this_thread::sleep_for(std::chrono::seconds(8));
    ::kill(simulator, SIGCONT);
    const std::size_t valuedBefore = valuedRows(path);
    const bool back =
        waitFor([&] { return valuedRows(path) > valuedBefore; }, std::chrono::seconds(30));
    const e2e::ProgramRun run = program.stop(pid, SIGTERM);
    ASSERT_EQ(run.exitCode, 0) << run.err;
    EXPECT_TRUE(back) << "the values come back with the controller";

    std::map<std::time_t, bool> valued;
    for (const auto& row : rowsOf(path))
        valued[localSecond(row[0])] = row.size() > 1 && !row[1].empty();
    // The silence began within the second stopped: from 3 s after it the
    // last answer is older than 2 s, while the tries run until 5 s at least.
    ASSERT_TRUE(valued.count(stopped - 1));
    EXPECT_TRUE(valued.at(stopped - 1));
    for (std::time_t t = stopped + 4; t <= stopped + 7; ++t) {
        ASSERT_TRUE(valued.count(t)) << "a row a second";
        EXPECT_FALSE(valued.at(t)) << "row " << t - stopped << " s after the silence began";
    }
}

// A recording whose name holds the date records into the file of the day,
// with its header; nothing is made under the name as written.
TEST(Recording, ADatedNameRecordsIntoTheFileOfTheDay) {
    e2e::ProgramDir program;
    const std::vector<SeriesInfo> series = programSeries(program);
    program.startSimulator();
    const std::string day = localDay(std::time(nullptr));
    const std::string path = program.file("DATA/rec-" + day + ".csv");
    const pid_t pid = program.start({"/Lrec-%Y%m%d.csv"});
    const bool recorded = waitFor([&] { return valuedRows(path) >= 2; }, std::chrono::seconds(30));
    const e2e::ProgramRun run = program.stop(pid, SIGTERM);
    ASSERT_EQ(run.exitCode, 0) << run.err;
    if (localDay(std::time(nullptr)) != day) GTEST_SKIP() << "the day changed meanwhile";
    ASSERT_TRUE(recorded);
    const std::vector<std::string> lines = splitLines(simdriver::readFile(path));
    EXPECT_EQ(lines[0] + "\r\n", csvHeader(series));
    for (const auto& entry : std::filesystem::directory_iterator(program.file("DATA")))
        EXPECT_EQ(entry.path().filename().string().find('%'), std::string::npos) << entry.path();
    std::string jot;
    for (const auto& entry : std::filesystem::directory_iterator(program.file("LOG")))
        jot += simdriver::readFile(entry.path().string());
    EXPECT_NE(jot.find("RECORDING START: "), std::string::npos);
}

// A staleness limit that cannot be used is told at the start, and the
// default is taken; the program goes on (here to a refused recording).
TEST(Recording, AStalenessLimitThatCannotBeUsedIsToldAtTheStart) {
    for (const char* value : {"2s", "999", "600001"}) {
        e2e::ProgramDir program;
        std::ofstream(program.file("IN/KVR630UI.ini"), std::ios::app)
            << "\r\n[SAMPLES]\r\nStaleAfterMs=" << value << "\r\n";
        const e2e::ProgramRun run = program.run({"/L../x.csv"}, std::chrono::seconds(20));
        EXPECT_EQ(run.exitCode, 2);
        EXPECT_EQ(run.err.rfind("ATTENZIONE: LIMITE DI VALIDITA' DEI VALORI NON VALIDO "
                                "(1000..600000 ms), VALE 2000: [SAMPLES] StaleAfterMs=" +
                                    std::string(value) + "\nFATAL ERROR: ",
                                0),
                  0u)
            << run.err;
    }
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
// says why and ends as after a fatal start-up error. A link or a pipe in the
// file's place is refused untouched: no byte reaches the link's target, and
// the pipe does not hold the program up.
TEST(Recording, WithoutADisplayAFileThatCannotBeRecordedIntoEndsTheProgram) {
    const auto linkTo = [](const char* name, const char* target) {
        return [=](const e2e::ProgramDir& p) {
            simdriver::writeFile(p.file(target), "kept\r\n");
            std::filesystem::create_symlink(p.file(target), p.file(name));
        };
    };
    const auto untouched = [](const char* target) {
        return [=](const e2e::ProgramDir& p) {
            EXPECT_EQ(simdriver::readFile(p.file(target)), "kept\r\n") << target;
        };
    };
    const std::string today = "rec-" + localDay(std::time(nullptr)) + ".csv";
    const struct {
        std::string arg;
        std::string err;
        std::function<void(const e2e::ProgramDir&)> make = [](const e2e::ProgramDir&) {};
        std::function<void(const e2e::ProgramDir&)> check = [](const e2e::ProgramDir&) {};
        std::vector<std::string> more = {};
    } cases[] = {
        {"/L../x.csv", "FATAL ERROR: NOME DI FILE NON AMMESSO: ../x.csv (FUORI DALLA CARTELLA "
                       "DATI)\n"},
        {"/LUI.csv", "FATAL ERROR: NOME DI FILE NON AMMESSO: UI.csv (E' IL FILE DI DEFINIZIONE "
                     "IN USO)\n"},
        {"/Lmissing/x.csv", "FATAL ERROR: REGISTRAZIONE NON AVVIATA: "},
        {"/Llink.csv",
         "FATAL ERROR: NOME DI FILE NON AMMESSO: link.csv (E' UN COLLEGAMENTO SIMBOLICO)\n",
         linkTo("DATA/link.csv", "outside.csv"), untouched("outside.csv")},
        {"/Ldangling.csv",
         "FATAL ERROR: NOME DI FILE NON AMMESSO: dangling.csv (E' UN COLLEGAMENTO SIMBOLICO)\n",
         [](const e2e::ProgramDir& p) {
             std::filesystem::create_symlink(p.file("nowhere.csv"), p.file("DATA/dangling.csv"));
         },
         [](const e2e::ProgramDir& p) {
             EXPECT_FALSE(std::filesystem::exists(p.file("nowhere.csv")));
         }},
        {"/Lpipe.csv", "FATAL ERROR: NOME DI FILE NON AMMESSO: pipe.csv (NON E' UN FILE)\n",
         [](const e2e::ProgramDir& p) {
             ASSERT_EQ(::mkfifo(p.file("DATA/pipe.csv").c_str(), 0644), 0);
         },
         [](const e2e::ProgramDir& p) {
             EXPECT_TRUE(std::filesystem::is_fifo(p.file("DATA/pipe.csv")));
         }},
        {"/Lrec-%j.csv",
         "FATAL ERROR: REGISTRAZIONE NON AVVIATA: {dir}/DATA/rec-%j.csv (CAMPO DELLA DATA NON "
         "AMMESSO NEL NOME (SOLO %Y %m %d %H): %j)\n"},
        {"/L../rec-%Y%m%d.csv",
         "FATAL ERROR: NOME DI FILE NON AMMESSO: ../rec-%Y%m%d.csv (FUORI DALLA CARTELLA DATI)\n"},
        // Today's file of the recording is the batch's.
        {"/Lrec-%Y%m%d.csv",
         "FATAL ERROR: NOME DI FILE NON AMMESSO: " + today + " (E' IL FILE DEL BATCH)\n",
         [](const e2e::ProgramDir&) {},
         [today](const e2e::ProgramDir& p) {
             EXPECT_FALSE(std::filesystem::exists(p.file("DATA/" + today)));
         },
         {"/R" + today}},
    };
    for (const auto& c : cases) {
        e2e::ProgramDir program;
        c.make(program);
        const std::string ui = simdriver::readFile(program.file("DATA/UI.csv"));
        std::vector<std::string> args = {c.arg};
        args.insert(args.end(), c.more.begin(), c.more.end());
        const e2e::ProgramRun run = program.run(args, std::chrono::seconds(20));
        EXPECT_EQ(run.exitCode, 2) << c.arg;
        std::string err = c.err;
        if (const auto at = err.find("{dir}"); at != std::string::npos)
            err.replace(at, 5, program.path());
        EXPECT_EQ(run.err.substr(0, err.size()), err) << c.arg;
        EXPECT_EQ(simdriver::readFile(program.file("DATA/UI.csv")), ui);
        c.check(program);
    }
}

// The log writes nothing through a link at its day's file: the operator is
// told at the start, and the link's target stays as it was.
TEST(LogFile, ALinkAtTheDaysFileIsToldAtTheStartAndLeftUntouched) {
    e2e::ProgramDir program;
    const std::time_t now = std::time(nullptr);
    std::tm local{};
    ::localtime_r(&now, &local);
    char day[16];
    std::strftime(day, sizeof day, "%Y%m%d", &local);
    const std::string log = program.file(std::string("LOG/jotbox-") + day + ".log");
    std::filesystem::create_directories(program.file("LOG"));
    simdriver::writeFile(program.file("outside.txt"), "kept\r\n");
    std::filesystem::create_symlink(program.file("outside.txt"), log);
    const e2e::ProgramRun run = program.run({"/L../x.csv"}, std::chrono::seconds(20));
    const std::string warning =
        "ATTENZIONE: IL FILE DEL LOG NON E' UN FILE, IL LOG NON SARA' SCRITTO: " + log + "\n";
    EXPECT_EQ(run.err.substr(0, warning.size()), warning);
    EXPECT_EQ(simdriver::readFile(program.file("outside.txt")), "kept\r\n");
    EXPECT_TRUE(std::filesystem::is_symlink(log));
}

// A recording file that ends a little before a page of the file system, so
// that the next row is cut at the page when no more room is to be had: the
// header, rows of empty fields, and one row padded to the size.
std::size_t prefill(const std::string& path, const std::string& header, std::size_t columns,
                    std::size_t size) {
    const std::string row = "2000-01-01 00:00:00" + std::string(columns, ',') + "\r\n";
    std::string text = header;
    while (text.size() + 2 * row.size() <= size)
        text += row;
    text +=
        row.substr(0, row.size() - 2) + std::string(size - text.size() - row.size(), ' ') + "\r\n";
    simdriver::writeFile(path, text);
    return text.size();
}

bool waitFor(const std::function<bool()>& done, std::chrono::seconds within) {
    const auto until = std::chrono::steady_clock::now() + within;
    while (!done()) {
        if (std::chrono::steady_clock::now() > until) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    return true;
}

std::size_t count(const std::string& text, const std::string& what) {
    std::size_t n = 0;
    for (auto at = text.find(what); at != std::string::npos; at = text.find(what, at + 1))
        ++n;
    return n;
}

// The whole rows the program wrote behind the prefilled part, once it wrote
// again: a cut row may stand before them, ended on a line of its own.
std::size_t rowsAfter(const std::string& text, std::size_t from, std::size_t columns) {
    std::size_t whole = 0;
    for (const std::string& line : splitLines(text.substr(from)))
        whole += fields(line).size() == columns + 1 && localSecond(fields(line)[0]) != -1;
    return whole;
}

// A recording into a file that stops taking bytes: standard error says so
// once with the path and the system's reason, and once when it writes again;
// the cut row is ended and every later row stands whole on a line of its own.
void recordThroughAFullFile(e2e::ProgramDir& program, const std::string& name, std::size_t columns,
                            std::size_t prefilled, const std::string& reason,
                            const std::function<void()>& inChild,
                            const std::function<void(pid_t)>& release, bool logHasRoom = true) {
    const std::string path = program.file("DATA/" + name);
    const std::string err = program.file("program.err");
    const pid_t pid = program.start({"/L" + name}, inChild);
    const std::string failed = "REGISTRAZIONE NON SCRITTA: " + path + " (" + reason + ")\n";
    const std::string again = "REGISTRAZIONE DI NUOVO SCRITTA: " + path + "\n";
    const bool sawFailure =
        waitFor([&] { return simdriver::readFile(err).find(failed) != std::string::npos; },
                std::chrono::seconds(20));
    std::this_thread::sleep_for(std::chrono::milliseconds(2500)); // rows that go on failing
    release(pid);
    const bool sawAgain =
        waitFor([&] { return rowsAfter(simdriver::readFile(path), prefilled, columns) >= 2; },
                std::chrono::seconds(20));
    const e2e::ProgramRun run = program.stop(pid, SIGTERM);
    EXPECT_EQ(run.exitCode, 0) << run.err;
    EXPECT_TRUE(sawFailure) << run.err;
    EXPECT_TRUE(sawAgain) << run.err;
    EXPECT_EQ(run.err, failed + again) << "once each, not a line a second";

    const std::string text = simdriver::readFile(path);
    ASSERT_GT(text.size(), prefilled);
    EXPECT_EQ(text.substr(text.size() - 2), "\r\n");
    const std::vector<std::string> lines = splitLines(text.substr(prefilled));
    ASSERT_GE(lines.size(), 3u) << text.substr(prefilled);
    EXPECT_LT(fields(lines[0]).size(), columns + 1) << "the cut row: " << lines[0];
    for (std::size_t i = 1; i < lines.size(); ++i) {
        EXPECT_EQ(fields(lines[i]).size(), columns + 1) << lines[i];
        EXPECT_NE(localSecond(fields(lines[i])[0]), -1) << lines[i];
    }
    EXPECT_EQ(count(text.substr(prefilled), "\r\n"), lines.size()) << "no stray line ends";

    if (!logHasRoom) return;
    std::string jot;
    for (const auto& entry : std::filesystem::directory_iterator(program.file("LOG")))
        jot += simdriver::readFile(entry.path().string());
    EXPECT_EQ(count(jot, "RECORDING WRITE FAILED: " + path + " (" + reason + ")"), 1u);
}

// A file-size limit (ulimit -f) set for the program's process: the write
// fails with EFBIG instead of the signal ending the program. The test lifts
// the limit from outside.
TEST(Recording, AFileSizeLimitIsToldOnceAndTheCutRowEndedWhenWritingWorksAgain) {
    e2e::ProgramDir program;
    const std::vector<SeriesInfo> series = programSeries(program);
    ASSERT_FALSE(series.empty());
    program.startSimulator();
    const std::size_t size =
        prefill(program.file("DATA/rec.csv"), csvHeader(series), series.size(), 256 * 1024);
    const rlim_t limit = size + 30;
    recordThroughAFullFile(
        program, "rec.csv", series.size(), size, "File too large",
        [limit] {
            rlimit r{};
            ::getrlimit(RLIMIT_FSIZE, &r);
            r.rlim_cur = limit;
            ::setrlimit(RLIMIT_FSIZE, &r);
        },
        [](pid_t pid) {
            rlimit r{};
            ::prlimit(pid, RLIMIT_FSIZE, nullptr, &r);
            r.rlim_cur = r.rlim_max;
            ASSERT_EQ(::prlimit(pid, RLIMIT_FSIZE, &r, nullptr), 0);
        },
        false); // the limit holds for the log's file too, which a slow run may reach first
}

// A tiny ext2 image mounted on a folder of the data folder; skipped where
// the machine allows no mount (a container without the right).
class TinyFileSystem {
  public:
    explicit TinyFileSystem(std::string folder) : folder_(std::move(folder)) {
        const std::string image = folder_ + ".img";
        std::filesystem::create_directories(folder_);
        mounted_ = std::system(("truncate -s 1M '" + image + "' && mkfs.ext2 -q -F -b 4096 -m 0 '" +
                                image + "' >/dev/null 2>&1 && mount -o loop '" + image + "' '" +
                                folder_ + "' >/dev/null 2>&1")
                                   .c_str()) == 0;
    }
    ~TinyFileSystem() {
        if (!mounted_) return;
        [[maybe_unused]] const int status =
            std::system(("umount '" + folder_ + "' >/dev/null 2>&1").c_str());
    }
    bool mounted() const { return mounted_; }

    // Takes every free block of the file system into one file.
    void fill(const std::string& path) const {
        const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        const std::string block(4096, 'x');
        while (::write(fd, block.data(), block.size()) > 0) {
        }
        ::fsync(fd);
        ::close(fd);
    }

  private:
    std::string folder_;
    bool mounted_ = false;
};

TEST(Recording, AFullFileSystemIsToldOnceAndTheCutRowEndedWhenItHasRoomAgain) {
    e2e::ProgramDir program;
    TinyFileSystem disk(program.file("DATA/full"));
    if (!disk.mounted()) GTEST_SKIP() << "no loop mount here";
    const std::vector<SeriesInfo> series = programSeries(program);
    ASSERT_FALSE(series.empty());
    program.startSimulator();
    const std::size_t size =
        prefill(program.file("DATA/full/rec.csv"), csvHeader(series), series.size(), 8192 - 30);
    const std::string filler = program.file("DATA/full/filler");
    disk.fill(filler);
    recordThroughAFullFile(program, "full/rec.csv", series.size(), size, "No space left on device",
                           {}, [&](pid_t) { std::filesystem::remove(filler); });
}

} // namespace
