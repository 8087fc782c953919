#pragma once

// A message sink that keeps each box as one text, "caption|text", with
// "|owned" after a box that the application owns, so that tests compare
// boxes as plain strings.

#include "kvr/app/sinks.h"

#include <string>
#include <vector>

namespace kvr::test {

class BoxTexts final : public app::MessageSink {
  public:
    void show(const std::string& caption, const std::string& text, bool owned) override {
        boxes.push_back(caption + "|" + text + (owned ? "|owned" : ""));
    }
    std::vector<std::string> boxes;
};

} // namespace kvr::test
