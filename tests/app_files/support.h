#pragma once

// Fixtures of the file tests: a temporary program directory, file writers,
// and sinks that keep what the file objects show and log.

#include "kvr/app/sinks.h"

#include <filesystem>
#include <gtest/gtest.h>
#include <string>
#include <vector>

namespace kvr::test {

struct Box {
    std::string caption;
    std::string text;
    bool owned;
    bool operator==(const Box&) const = default;
};

inline std::ostream& operator<<(std::ostream& os, const Box& b) {
    return os << "Box{" << b.caption << " | " << b.text << " | " << b.owned << "}";
}

class CapturedMessages final : public app::MessageSink {
  public:
    void show(const std::string& caption, const std::string& text, bool owned) override {
        boxes.push_back({caption, text, owned});
    }
    std::vector<Box> boxes;
};

class CapturedLog final : public app::LogSink {
  public:
    void line(const std::string& text) override { lines.push_back(text); }
    std::vector<std::string> lines;
};

// A fresh program directory (ending with "/") with an IN folder, removed again
// after the test.
class ProgramDirTest : public ::testing::Test {
  protected:
    void SetUp() override;
    void TearDown() override;

    // Writes bytes to programDir + relative path (folders are created).
    void write(const std::string& relative, const std::string& bytes) const;
    // The bytes of programDir + relative path; empty when missing.
    std::string read(const std::string& relative) const;
    bool exists(const std::string& relative) const;

    std::string dir; // ends with "/"
};

} // namespace kvr::test
