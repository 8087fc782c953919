// The recording: a file that is only ever appended to, and its header in
// UTF-8.

#include "kvr/app/core/csvrow.h"
#include "kvr/app/core/trendrecord.h"

#include <csignal>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <functional>
#include <gtest/gtest.h>
#include <sstream>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

using namespace kvr::app;
namespace fs = std::filesystem;

namespace {

const std::vector<SeriesInfo> Series = {
    {"Temp. mandata", "degC", 'A', 1, 1},
    {"Press., \"alta\"", "bar", 'A', 6, 2},
    {"Avviamenti", "", 'I', 2, 0},
    {"Temp. \xB0",
     "\xB0"
     "C",
     'A', 3, 3},
};

TEST(RecordHeader, IsUtf8) {
    EXPECT_EQ(csvHeader(Series), "time,Temp. mandata [degC],\"Press., \"\"alta\"\" [bar]\","
                                 "Avviamenti,Temp. \xC2\xB0 [\xC2\xB0"
                                 "C]\r\n");
}

class Recorder : public ::testing::Test {
  protected:
    void SetUp() override {
        dir_ = fs::temp_directory_path() /
               ("record-" + std::to_string(::getpid()) + "-" +
                ::testing::UnitTest::GetInstance()->current_test_info()->name());
        fs::remove_all(dir_);
        fs::create_directories(dir_);
    }
    void TearDown() override { fs::remove_all(dir_); }

    std::string file(const std::string& name) const { return (dir_ / name).string(); }
    static std::string content(const std::string& path) {
        std::ifstream in(path, std::ios::binary);
        std::stringstream s;
        s << in.rdbuf();
        return s.str();
    }
    static std::size_t count(const std::string& text, const std::string& what) {
        std::size_t n = 0;
        for (auto pos = text.find(what); pos != std::string::npos; pos = text.find(what, pos + 1))
            ++n;
        return n;
    }

    fs::path dir_;
};

TEST_F(Recorder, AppendsToItsOwnFileWithOneHeaderAndEachRowAtOnce) {
    const std::string path = file("rec.csv");
    const std::vector<SeriesInfo> series(Series.begin(), Series.begin() + 1);
    TRecorder recorder;
    std::string error;
    ASSERT_TRUE(recorder.start(path, series, &error)) << error;
    EXPECT_EQ(recorder.path(), path);
    ASSERT_TRUE(recorder.write({1000, {1.5}}));
    EXPECT_EQ(count(content(path), "\r\n"), 2u) << "the row is in the file before the next";
    recorder.stop();
    EXPECT_TRUE(recorder.path().empty());
    EXPECT_TRUE(recorder.write({1001, {9.0}})) << "nothing to write into";

    ASSERT_TRUE(recorder.start(path, series, &error)) << error;
    ASSERT_TRUE(recorder.write({1002, {std::nullopt}}));
    recorder.stop();
    const std::string text = content(path);
    EXPECT_EQ(count(text, "time,"), 1u);
    EXPECT_EQ(count(text, "\r\n"), 3u);
    EXPECT_EQ(text.substr(text.size() - 3), ",\r\n");
}

TEST_F(Recorder, EndsABrokenLastLineBeforeItsFirstRow) {
    const std::string path = file("rec.csv");
    const std::vector<SeriesInfo> series(Series.begin(), Series.begin() + 1);
    std::ofstream(path, std::ios::binary) << csvHeader(series) << "2026-01-01 00:00:00,1";
    TRecorder recorder;
    std::string error;
    ASSERT_TRUE(recorder.start(path, series, &error)) << error;
    ASSERT_TRUE(recorder.write({1000, {2.0}}));
    EXPECT_EQ(content(path),
              csvHeader(series) + "2026-01-01 00:00:00,1\r\n" + csvRow({1000, {2.0}}, series));
}

// Each refusal names the file and why, and leaves what was there untouched:
// a link's target is neither written nor made, a pipe is not waited on.
TEST_F(Recorder, RefusesWhatItCannotAppendTo) {
    fs::create_directories(dir_ / "folder");
    ASSERT_EQ(::mkfifo(file("pipe").c_str(), 0644), 0);
    const std::string own = csvHeader(Series);
    std::ofstream(file("other.csv"), std::ios::binary) << "time,Something else\r\n1,2\r\n";
    std::ofstream(file("target.csv"), std::ios::binary) << own;
    fs::create_symlink(file("target.csv"), file("link.csv"));
    fs::create_symlink(file("nowhere.csv"), file("dangling.csv"));
    fs::create_symlink(file("pipe"), file("pipelink.csv"));
    fs::create_symlink("/dev/null", file("null.csv"));
    const struct {
        std::string path;
        std::string reason;
    } cases[] = {
        {file("missing/rec.csv"), "No such file or directory"},
        {file("folder"), "NON E' UN FILE"},
        {file("pipe"), "NON E' UN FILE"},
        {file("other.csv"), "IL FILE HA ALTRE COLONNE"},
        {file("link.csv"), "E' UN COLLEGAMENTO SIMBOLICO"},
        {file("dangling.csv"), "E' UN COLLEGAMENTO SIMBOLICO"},
        {file("pipelink.csv"), "E' UN COLLEGAMENTO SIMBOLICO"},
        {file("null.csv"), "E' UN COLLEGAMENTO SIMBOLICO"},
    };
    for (const auto& c : cases) {
        TRecorder recorder;
        std::string error;
        EXPECT_FALSE(recorder.start(c.path, Series, &error)) << c.path;
        EXPECT_EQ(error, c.path + " (" + c.reason + ")");
        EXPECT_TRUE(recorder.path().empty());
    }
    EXPECT_EQ(content(file("other.csv")), "time,Something else\r\n1,2\r\n");
    EXPECT_EQ(content(file("target.csv")), own);
    EXPECT_FALSE(fs::exists(file("nowhere.csv")));
    EXPECT_TRUE(fs::is_symlink(file("link.csv")));
    EXPECT_TRUE(fs::is_fifo(file("pipe")));
}

// What a forked child leaves in the file under a file-size limit: the child
// runs the steps (the limit bytes beyond the file's size when it starts,
// or none at all) and tells the parent by its exit code which step broke.
class SizeLimited : public Recorder {
  protected:
    using Step = std::function<bool(TRecorder&)>;

    static void setLimit(rlim_t bytes) {
        rlimit limit{};
        ::getrlimit(RLIMIT_FSIZE, &limit);
        limit.rlim_cur = bytes;
        ::setrlimit(RLIMIT_FSIZE, &limit);
    }
    static void liftLimit() {
        rlimit limit{};
        ::getrlimit(RLIMIT_FSIZE, &limit);
        limit.rlim_cur = limit.rlim_max;
        ::setrlimit(RLIMIT_FSIZE, &limit);
    }

    // The exit code of the child: 0 when every step answered as expected,
    // else the number of the first that did not (from 1).
    static int inChild(const std::vector<Step>& steps) {
        const pid_t pid = ::fork();
        if (pid == 0) {
            ::signal(SIGXFSZ, SIG_IGN);
            TRecorder recorder;
            for (std::size_t i = 0; i < steps.size(); ++i)
                if (!steps[i](recorder)) ::_exit(static_cast<int>(i + 1));
            ::_exit(0);
        }
        int status = 0;
        ::waitpid(pid, &status, 0);
        return WIFEXITED(status) ? WEXITSTATUS(status) : 100 + WTERMSIG(status);
    }
};

// A full disk cuts a row anywhere, also between its CR and LF: once the file
// takes bytes again, that line is ended with what it lacks and the next row
// stands on a line of its own.
TEST_F(SizeLimited, ARowCutByAFullFileIsEndedWhenWritingWorksAgain) {
    const std::vector<SeriesInfo> series(Series.begin(), Series.begin() + 2);
    const Sample cut{1000, {12.5, 3.25}}, lost{1001, {1.0, 2.0}}, next{1002, {7.0, 8.0}};
    const std::string row = csvRow(cut, series);
    const std::size_t cuts[] = {1, 10, row.size() - 1};
    for (std::size_t keep : cuts) {
        const std::string path = file("rec-" + std::to_string(keep) + ".csv");
        const std::size_t headerSize = csvHeader(series).size();
        const int failed = inChild({
            [&](TRecorder& r) { return r.start(path, series, nullptr); },
            [&](TRecorder&) { return setLimit(headerSize + keep), true; },
            [&](TRecorder& r) { return !r.write(cut) && r.writeError() == "File too large"; },
            [&](TRecorder& r) { return !r.write(lost) && r.state().error == "File too large"; },
            [&](TRecorder&) { return liftLimit(), true; },
            [&](TRecorder& r) { return r.write(next) && r.state().error.empty(); },
        });
        EXPECT_EQ(failed, 0) << "cut after " << keep;
        EXPECT_EQ(content(path), csvHeader(series) + row.substr(0, keep) +
                                     (row[keep - 1] == '\r' ? "\n" : "\r\n") + csvRow(next, series))
            << "cut after " << keep;
    }
}

// A recording that never started leaves no file of its own behind; a file
// that was there before stays, also when it is empty.
TEST_F(SizeLimited, AHeaderThatCannotBeWrittenLeavesNoFileOfItsOwn) {
    const std::string made = file("made.csv"), there = file("there.csv");
    std::ofstream(there, std::ios::binary).flush();
    for (const std::string& path : {made, there}) {
        const int failed = inChild({
            [&](TRecorder&) { return setLimit(0), true; },
            [&](TRecorder& r) {
                std::string error;
                return !r.start(path, Series, &error) && error == path + " (File too large)" &&
                       r.path().empty();
            },
        });
        EXPECT_EQ(failed, 0) << path;
    }
    EXPECT_FALSE(fs::exists(made));
    ASSERT_TRUE(fs::exists(there));
    EXPECT_EQ(fs::file_size(there), 0u);
}

TEST_F(Recorder, StartingAgainEndsTheRecordingRunning) {
    TRecorder recorder;
    std::string error;
    ASSERT_TRUE(recorder.start(file("a.csv"), Series, &error));
    ASSERT_TRUE(recorder.start(file("b.csv"), Series, &error));
    ASSERT_TRUE(recorder.write({1000, {}}));
    EXPECT_EQ(count(content(file("a.csv")), "\r\n"), 1u);
    EXPECT_EQ(count(content(file("b.csv")), "\r\n"), 2u);
}

// Seconds since the epoch of a local date and time.
std::int64_t localTime(int year, int month, int day, int hour, int minute, int second) {
    std::tm t{};
    t.tm_year = year - 1900;
    t.tm_mon = month - 1;
    t.tm_mday = day;
    t.tm_hour = hour;
    t.tm_min = minute;
    t.tm_sec = second;
    t.tm_isdst = -1;
    return static_cast<std::int64_t>(std::mktime(&t));
}

TEST(DatedPath, TakesTheDateFieldsOfTheFileNameOnly) {
    const std::int64_t time = localTime(2026, 3, 7, 9, 5, 0);
    const struct {
        const char* path;
        const char* dated;
        const char* bad;
    } cases[] = {
        {"/d/rec-%Y%m%d.csv", "/d/rec-20260307.csv", ""},
        {"/d/rec-%Y-%m-%d_%H.csv", "/d/rec-2026-03-07_09.csv", ""},
        {"/d/rec.csv", "/d/rec.csv", ""},
        {"/d/100%%-%d.csv", "/d/100%-07.csv", ""},
        {"/d/%Y/rec-%d.csv", "/d/%Y/rec-07.csv", ""}, // folders as they are
        {"rec-%d.csv", "rec-07.csv", ""},
        {"/d/rec-%j.csv", nullptr, "%j"},
        {"/d/rec-%S%d.csv", nullptr, "%S"},
        {"/d/rec-%d%", nullptr, "%"},
        {"/d/rec-%.csv", nullptr, "%."},
        {"/d/rec-%/x.csv", "/d/rec-%/x.csv", ""},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(badDateField(c.path), c.bad) << c.path;
        if (c.dated) {
            EXPECT_EQ(datedPath(c.path, time), c.dated) << c.path;
        }
    }
}

// A recording that runs past midnight goes on in the next day's file, with
// its header; each row lands in the file of its own time.
TEST_F(Recorder, WithADateInItsNameStartsANewFileEachDayWithItsHeader) {
    const std::vector<SeriesInfo> series(Series.begin(), Series.begin() + 1);
    const std::int64_t evening = localTime(2026, 12, 31, 23, 59, 58);
    const std::int64_t morning = localTime(2027, 1, 1, 0, 0, 0);
    const std::string oldYear = file("rec-20261231.csv"), newYear = file("rec-20270101.csv");
    std::ofstream(oldYear, std::ios::binary) << csvHeader(series) << csvRow({1000, {1.0}}, series);
    TRecorder recorder;
    std::string error;
    ASSERT_TRUE(recorder.start(file("rec-%Y%m%d.csv"), series, &error, evening)) << error;
    EXPECT_EQ(recorder.path(), oldYear);
    const Sample rows[] = {
        {evening, {2.0}}, {evening + 1, {3.0}}, {morning, {4.0}}, {morning + 1, {5.0}}};
    for (const Sample& row : rows)
        ASSERT_TRUE(recorder.write(row)) << recorder.writeError();
    EXPECT_EQ(recorder.path(), newYear);
    recorder.stop();
    EXPECT_EQ(content(oldYear), csvHeader(series) + csvRow({1000, {1.0}}, series) +
                                    csvRow(rows[0], series) + csvRow(rows[1], series));
    EXPECT_EQ(content(newYear),
              csvHeader(series) + csvRow(rows[2], series) + csvRow(rows[3], series));
}

// A day's file that cannot be taken fails its rows, told with its own path,
// and is tried again at each row; a field the name may not hold is refused
// at the start.
TEST_F(Recorder, ADaysFileThatCannotBeTakenFailsItsRowsUntilItCan) {
    const std::vector<SeriesInfo> series(Series.begin(), Series.begin() + 1);
    const std::int64_t day1 = localTime(2026, 6, 1, 12, 0, 0);
    const std::int64_t day2 = localTime(2026, 6, 2, 12, 0, 0);
    const std::string second = file("rec-02.csv");
    std::ofstream(second, std::ios::binary) << "time,Something else\r\n";
    TRecorder recorder;
    std::string error;
    ASSERT_TRUE(recorder.start(file("rec-%d.csv"), series, &error, day1)) << error;
    ASSERT_TRUE(recorder.write({day1, {1.0}}));
    EXPECT_FALSE(recorder.write({day2, {2.0}}));
    EXPECT_EQ(recorder.state().path, second);
    EXPECT_EQ(recorder.state().error, "IL FILE HA ALTRE COLONNE");
    fs::remove(second);
    ASSERT_TRUE(recorder.write({day2 + 1, {3.0}})) << recorder.writeError();
    EXPECT_EQ(content(second), csvHeader(series) + csvRow({day2 + 1, {3.0}}, series));
    EXPECT_TRUE(recorder.state().error.empty());

    EXPECT_FALSE(recorder.start(file("rec-%j.csv"), series, &error, day1));
    EXPECT_EQ(error, file("rec-%j.csv") +
                         " (CAMPO DELLA DATA NON AMMESSO NEL NOME (SOLO %Y %m %d %H): %j)");
    EXPECT_TRUE(recorder.path().empty());
    EXPECT_FALSE(fs::exists(file("rec-%j.csv")));
}

} // namespace
