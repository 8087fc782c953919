// The bound on the log's size, with the service built for parts of 4 KiB and
// four parts kept: whatever is written, at most the cap stays on disk, in
// whole lines, the newest kept and the oldest (older days first) removed.

#include "jotbox.h"

#include <filesystem>
#include <fstream>
#include <gtest/gtest.h>
#include <map>
#include <regex>
#include <string>
#include <unistd.h>
#include <vector>

namespace fs = std::filesystem;

namespace {

constexpr std::uintmax_t PartBytes = JOTBOX_MAX_FILE_BYTES;
constexpr std::size_t Parts = JOTBOX_MAX_FILES;

class JotBoxCap : public ::testing::Test {
  protected:
    void SetUp() override {
        dir_ = fs::temp_directory_path() / ("jotbox-cap-" + std::to_string(::getpid()));
        fs::remove_all(dir_);
        fs::create_directories(dir_ / "LOG");
    }
    void TearDown() override {
        _JOTBOXDestroy();
        fs::remove_all(dir_);
    }
    fs::path dir_;
};

TEST_F(JotBoxCap, ManyLinesPastTheCapLeaveTheNewestInWholeLines) {
    const fs::path log = dir_ / "LOG";
    std::ofstream(log / "jotbox-20000101.log") << "an old day\n";
    std::ofstream(log / "jotbox-20000102.1.log") << "an old day, part 1\n";
    std::ofstream(log / "notes.txt") << "not a part of the log\n";

    _JOTBOXCreate((dir_.string() + "/").c_str(), "LOG", 0);
    _JOTBOXEnDisReq(1);
    constexpr int Lines = 3000; // about 20 times the cap
    char buf[128];
    for (int i = 0; i < Lines; ++i) {
        std::snprintf(buf, sizeof buf, "line %06d %s", i, std::string(i % 50, 'x').c_str());
        _JOTBOXSendString(buf);
    }
    _JOTBOXEnd();

    const std::regex whole(R"(\d{4}-\d\d-\d\d \d\d:\d\d:\d\d\.\d{3} \[\d+\] line (\d{6}) x*)");
    std::vector<int> numbers;
    std::uintmax_t total = 0;
    std::size_t parts = 0;
    for (const auto& entry : fs::directory_iterator(log)) {
        const std::string name = entry.path().filename().string();
        if (name == "notes.txt") continue;
        ASSERT_EQ(name.rfind("jotbox-", 0), 0u) << name;
        EXPECT_EQ(name.find("jotbox-2000"), std::string::npos) << "older days go first: " << name;
        ++parts;
        total += entry.file_size();
        EXPECT_LE(entry.file_size(), PartBytes) << name;
        std::ifstream in(entry.path());
        for (std::string line; std::getline(in, line);) {
            std::smatch m;
            ASSERT_TRUE(std::regex_match(line, m, whole)) << name << ": " << line;
            EXPECT_EQ(line.size() - line.find(" line ") - 13, std::stoul(m[1]) % 50) << line;
            numbers.push_back(std::stoi(m[1]));
        }
    }
    EXPECT_EQ(parts, Parts);
    EXPECT_LE(total, Parts * PartBytes);
    EXPECT_GT(total, (Parts - 1) * PartBytes);
    EXPECT_TRUE(fs::exists(log / "notes.txt"));

    // What is kept is the end of what was written, each line once.
    std::sort(numbers.begin(), numbers.end());
    ASSERT_FALSE(numbers.empty());
    EXPECT_EQ(numbers.back(), Lines - 1);
    for (std::size_t i = 1; i < numbers.size(); ++i)
        ASSERT_EQ(numbers[i], numbers[i - 1] + 1) << "a line missing or twice";
}

} // namespace
