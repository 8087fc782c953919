// The recording: a file that is only ever appended to, and its header in
// UTF-8.

#include "kvr/app/core/csvrow.h"
#include "kvr/app/core/trendrecord.h"

#include <filesystem>
#include <fstream>
#include <gtest/gtest.h>
#include <sstream>
#include <sys/stat.h>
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

// Each refusal names the file and why, and leaves what was there untouched.
TEST_F(Recorder, RefusesWhatItCannotAppendTo) {
    fs::create_directories(dir_ / "folder");
    ASSERT_EQ(::mkfifo(file("pipe").c_str(), 0644), 0);
    std::ofstream(file("other.csv"), std::ios::binary) << "time,Something else\r\n1,2\r\n";
    const struct {
        std::string path;
        std::string reason;
    } cases[] = {
        {file("missing/rec.csv"), "No such file or directory"},
        {file("folder"), "NON E' UN FILE"},
        {file("pipe"), "NON E' UN FILE"},
        {file("other.csv"), "IL FILE HA ALTRE COLONNE"},
    };
    for (const auto& c : cases) {
        TRecorder recorder;
        std::string error;
        EXPECT_FALSE(recorder.start(c.path, Series, &error)) << c.path;
        EXPECT_EQ(error, c.path + " (" + c.reason + ")");
        EXPECT_TRUE(recorder.path().empty());
    }
    EXPECT_EQ(content(file("other.csv")), "time,Something else\r\n1,2\r\n");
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

} // namespace
