/*
 * Tests the logging service through its C calls: each test gets a folder of its own, creates the
 * service there, enables it, sends lines and ends it, then reads the files back with stamp and
 * thread tag cut off. They cover lines from several threads, disabled sending, the trace level,
 * backslash separators, calls outside the service's lifetime, a folder that cannot be made,
 * escaped control characters, and links or pipes at the day's file. TearDown destroys the service,
 * so no test leaves one running for the next.
 */
#include "jotbox.h"

#include <chrono>
#include <ctime>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <gtest/gtest.h>
#include <map>
#include <sstream>
#include <string>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>
#include <vector>

namespace fs = std::filesystem;

namespace {

class JotBoxTest : public ::testing::Test {
  protected:
    void SetUp() override {
        // The process id and test name keep parallel runs and successive tests out of each other's
        // folders; remove_all clears what an earlier run left.
        dir_ = fs::temp_directory_path() /
               ("jotbox-" + std::to_string(::getpid()) + "-" +
                ::testing::UnitTest::GetInstance()->current_test_info()->name());
        fs::remove_all(dir_);
        fs::create_directories(dir_);
    }
    void TearDown() override {
        // The service is destroyed first, so it is gone before its folder is removed.
        _JOTBOXDestroy();
        fs::remove_all(dir_);
    }

    // The trailing separator matches how the program folder is passed to _JOTBOXCreate.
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
                // The text starts after the first "] ", which closes the thread tag; a line
                // without it is kept with a marker, so it fails the comparison rather than
                // vanishing.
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
                // Overwriting the buffer right after each send makes the test fail if the service
                // used the caller's memory later instead of its own copy: the text would then
                // start with '#'.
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
    // 3 threads times 2000 lines gives 6000 distinct texts, each expected exactly once.
    ASSERT_EQ(seen.size(), 3u * perThread);
    for (const auto& [text, count] : seen) {
        EXPECT_EQ(count, 1) << text;
        EXPECT_EQ(text.rfind("thread ", 0), 0u) << text;
        EXPECT_EQ(text.size(), std::string("thread 0 line 00000 ").size() + 40) << text;
    }
}

TEST_F(JotBoxTest, EmptyLogFolderMeansProgramDirectoryAndEmptyLinesAreKept) {
    // An empty folder name puts the files straight into the program folder; the empty line is
    // written, and the line sent after disabling is dropped.
    _JOTBOXCreate(programDir().c_str(), "", 0);
    _JOTBOXEnDisReq(1);
    _JOTBOXSendString("first");
    _JOTBOXSendString("");
    _JOTBOXEnDisReq(0);
    _JOTBOXSendString("while disabled");
    _JOTBOXEnd();
    EXPECT_EQ(loggedTexts(dir_), (std::vector<std::string>{"first", ""}));
}

// The level of _JOTBOXCreate: events always, the trace from level 1 on.
TEST_F(JotBoxTest, TheTraceIsWrittenFromLevelOneOn) {
    // Levels 0 and -1 keep only the event, 1 and 3 add the trace; the folder is level plus 10,
    // e.g. -1 gives "9", so the cases do not mix, and a null trace writes nothing.
    const std::vector<std::pair<std::int16_t, std::vector<std::string>>> cases{
        {0, {"event"}},
        {-1, {"event"}},
        {1, {"event", "frame"}},
        {3, {"event", "frame"}},
    };
    for (const auto& [level, expected] : cases) {
        _JOTBOXCreate(programDir().c_str(), std::to_string(level + 10).c_str(), level);
        _JOTBOXEnDisReq(1);
        _JOTBOXSendString("event");
        _JOTBOXSendTrace("frame");
        _JOTBOXSendTrace(nullptr);
        _JOTBOXEnd();
        EXPECT_EQ(loggedTexts(dir_ / std::to_string(level + 10)), expected) << level;
    }
    _JOTBOXDestroy();
    // A trace after destroy must return without writing.
    _JOTBOXSendTrace("after destroy");
}

TEST_F(JotBoxTest, BackslashesInFoldersAreSeparators) {
    // Both the program folder's trailing backslash and the one in "A\B" must act as separators,
    // giving dir_/A/B.
    _JOTBOXCreate((dir_.string() + "\\").c_str(), "A\\B", 0);
    _JOTBOXEnDisReq(1);
    _JOTBOXSendString("nested");
    _JOTBOXEnd();
    EXPECT_EQ(loggedTexts(dir_ / "A" / "B"), std::vector<std::string>{"nested"});
}

// Calls before create and after destroy, a null string included, must return without writing;
// create, enable and end with no line write none either.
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
    // A regular file named "file" makes "file/LOG" impossible to create; the 1000 sends must still
    // return and no folder appears.
    std::ofstream(dir_ / "file") << "not a folder";
    _JOTBOXCreate(programDir().c_str(), "file/LOG", 0);
    _JOTBOXEnDisReq(1);
    for (int i = 0; i < 1000; ++i)
        _JOTBOXSendString("lost");
    _JOTBOXEnd();
    EXPECT_FALSE(fs::exists(dir_ / "file" / "LOG"));
}

// Whatever a line holds, it stays one line in the file, its controls
// readable and harmless.
TEST_F(JotBoxTest, ControlCharactersAreWrittenVisiblyOnOneLine) {
    _JOTBOXCreate(programDir().c_str(), "LOG", 0);
    _JOTBOXEnDisReq(1);
    // ESC, BEL, CR, LF and 0x9B must each come out as \x with two upper-case hex digits, so the
    // line stays one line.
    _JOTBOXSendString("name \x1B]0;title\x07 end\r\nnext\x9B");
    _JOTBOXEnd();
    EXPECT_EQ(loggedTexts(dir_ / "LOG"),
              std::vector<std::string>{"name \\x1B]0;title\\x07 end\\x0D\\x0Anext\\x9B"});
}

// Today's local date as YYYYMMDD, the form the day's file name jotbox-YYYYMMDD.log uses.
std::string today() {
    const std::time_t now = std::time(nullptr);
    std::tm local{};
    ::localtime_r(&now, &local);
    char day[16];
    std::strftime(day, sizeof day, "%Y%m%d", &local);
    return day;
}

std::string contentOf(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

// The day's file is written only while it is a regular file: a link's target
// stays as it was (or missing), a pipe gets nothing and blocks nobody, also
// with a reader on it. Once the entry is gone, the log is written again.
TEST_F(JotBoxTest, ALinkOrAPipeAtTheDaysFileIsLeftUntouched) {
    const fs::path log = dir_ / "LOG";
    const fs::path day = log / ("jotbox-" + today() + ".log");
    const fs::path target = dir_ / "target.txt";
    enum class Entry { LinkToFile, LinkToNothing, Pipe, PipeWithReader };
    for (Entry entry :
         {Entry::LinkToFile, Entry::LinkToNothing, Entry::Pipe, Entry::PipeWithReader}) {
        fs::create_directories(log);
        std::ofstream(target, std::ios::binary) << "kept";
        int reader = -1;
        switch (entry) {
        case Entry::LinkToFile: fs::create_symlink(target, day); break;
        case Entry::LinkToNothing: fs::create_symlink(dir_ / "nowhere.txt", day); break;
        case Entry::Pipe:
        case Entry::PipeWithReader:
            ASSERT_EQ(::mkfifo(day.c_str(), 0644), 0);
            // O_NONBLOCK lets the reader open the pipe without waiting for a writer.
            if (entry == Entry::PipeWithReader) reader = ::open(day.c_str(), O_RDONLY | O_NONBLOCK);
            break;
        }
        _JOTBOXCreate(programDir().c_str(), "LOG", 0);
        _JOTBOXEnDisReq(1);
        _JOTBOXSendString("refused");
        const int kind = static_cast<int>(entry);
        EXPECT_EQ(contentOf(target), "kept") << kind;
        EXPECT_FALSE(fs::exists(dir_ / "nowhere.txt")) << kind;
        if (reader >= 0) {
            char byte;
            // A read returning 0 or -1 means no byte arrived.
            EXPECT_LE(::read(reader, &byte, 1), 0) << "nothing came through the pipe";
            ::close(reader);
        }
        // The log folder must still hold only the link or pipe, with no other file beside it.
        EXPECT_EQ(std::distance(fs::directory_iterator(log), fs::directory_iterator()), 1) << kind;
        if (entry == Entry::LinkToFile) {
            fs::remove(day);
            // After the link is removed the test waits a little over a second, then expects the
            // next line to land in a new regular file while the target stays "kept".
            std::this_thread::sleep_for(std::chrono::milliseconds(1100));
            _JOTBOXSendString("written again");
            EXPECT_EQ(loggedTexts(log), std::vector<std::string>{"written again"});
            EXPECT_EQ(contentOf(target), "kept");
        }
        // Destroying the service and removing the folder lets each kind of entry start from
        // nothing.
        _JOTBOXDestroy();
        fs::remove_all(log);
    }
}

} // namespace
