#include "jotbox.h"

#include <filesystem>
#include <fstream>
#include <gtest/gtest.h>
#include <map>
#include <string>
#include <thread>
#include <vector>

namespace fs = std::filesystem;

namespace {

class JotBoxTest : public ::testing::Test {
  protected:
    void SetUp() override {
        dir_ = fs::temp_directory_path() /
               ("jotbox-" + std::to_string(::getpid()) + "-" +
                ::testing::UnitTest::GetInstance()->current_test_info()->name());
        fs::remove_all(dir_);
        fs::create_directories(dir_);
    }
    void TearDown() override {
        _JOTBOXDestroy();
        fs::remove_all(dir_);
    }

    std::string programDir() const { return dir_.string() + "/"; }

    // The texts of every line in every log file below folder, without the
    // time stamp and thread tag.
    std::vector<std::string> loggedTexts(const fs::path& folder) const {
        std::vector<std::string> texts;
        if (!fs::exists(folder)) return texts;
        for (const auto& entry : fs::directory_iterator(folder)) {
            if (!entry.is_regular_file()) continue;
            std::ifstream in(entry.path());
            for (std::string line; std::getline(in, line);) {
                auto tag = line.find("] ");
                texts.push_back(tag == std::string::npos ? "<malformed>" + line
                                                         : line.substr(tag + 2));
            }
        }
        return texts;
    }

    fs::path dir_;
};

TEST_F(JotBoxTest, LinesFromThreeThreadsArriveWhole) {
    _JOTBOXSubscribe(0);
    _JOTBOXCreate(programDir().c_str(), "LOG", 3);
    _JOTBOXEnDisReq(1);

    constexpr int perThread = 2000;
    std::vector<std::thread> threads;
    for (int t = 0; t < 3; ++t) {
        threads.emplace_back([t] {
            char buf[128];
            for (int i = 0; i < perThread; ++i) {
                std::snprintf(buf, sizeof buf, "thread %d line %05d %s", t, i,
                              std::string(40, char('a' + t)).c_str());
                _JOTBOXSendString(buf);
                buf[0] = '#'; // the caller reuses its buffer at once
            }
        });
    }
    for (auto& th : threads)
        th.join();
    _JOTBOXEnd();

    std::map<std::string, int> seen;
    for (const auto& text : loggedTexts(dir_ / "LOG"))
        ++seen[text];
    ASSERT_EQ(seen.size(), 3u * perThread);
    for (const auto& [text, count] : seen) {
        EXPECT_EQ(count, 1) << text;
        EXPECT_EQ(text.rfind("thread ", 0), 0u) << text;
        EXPECT_EQ(text.size(), std::string("thread 0 line 00000 ").size() + 40) << text;
    }
}

TEST_F(JotBoxTest, EmptyLogFolderMeansProgramDirectoryAndEmptyLinesAreKept) {
    _JOTBOXCreate(programDir().c_str(), "", 0);
    _JOTBOXEnDisReq(1);
    _JOTBOXSendString("first");
    _JOTBOXSendString("");
    _JOTBOXEnDisReq(0);
    _JOTBOXSendString("while disabled");
    _JOTBOXEnd();
    EXPECT_EQ(loggedTexts(dir_), (std::vector<std::string>{"first", ""}));
}

TEST_F(JotBoxTest, BackslashesInFoldersAreSeparators) {
    _JOTBOXCreate((dir_.string() + "\\").c_str(), "A\\B", 0);
    _JOTBOXEnDisReq(1);
    _JOTBOXSendString("nested");
    _JOTBOXEnd();
    EXPECT_EQ(loggedTexts(dir_ / "A" / "B"), std::vector<std::string>{"nested"});
}

TEST_F(JotBoxTest, CallsOutsideCreateAndDestroyDoNothing) {
    _JOTBOXSendString("before create");
    _JOTBOXEnd();
    _JOTBOXDestroy();
    _JOTBOXUnsubscribe();
    _JOTBOXCreate(programDir().c_str(), "", 0);
    _JOTBOXEnDisReq(1);
    _JOTBOXEnd();
    _JOTBOXDestroy();
    _JOTBOXSendString("after destroy");
    _JOTBOXSendString(nullptr);
    EXPECT_TRUE(loggedTexts(dir_).empty());
}

TEST_F(JotBoxTest, UnwritableFolderLosesTheLinesOnly) {
    std::ofstream(dir_ / "file") << "not a folder";
    _JOTBOXCreate(programDir().c_str(), "file/LOG", 0);
    _JOTBOXEnDisReq(1);
    for (int i = 0; i < 1000; ++i)
        _JOTBOXSendString("lost");
    _JOTBOXEnd();
    EXPECT_FALSE(fs::exists(dir_ / "file" / "LOG"));
}

} // namespace
