#pragma once

// What the file objects need of the operator program: message boxes and log
// lines. The program supplies the implementations (Qt boxes or standard error;
// the log service); tests capture them.
//
// Threads: the file objects call both from the main thread only.

#include <string>

namespace kvr::app {

class MessageSink {
  public:
    // A modal box with one OK button. owned: the box belongs to the
    // application window (fatal errors); otherwise it has no owner window
    // (warnings such as "ATTENZIONE").
    virtual void show(const std::string& caption, const std::string& text, bool owned) = 0;

  protected:
    ~MessageSink() = default;
};

class LogSink {
  public:
    // One line, without line end.
    virtual void line(const std::string& text) = 0;

  protected:
    ~LogSink() = default;
};

// Sends each line to the log service with _JOTBOXSendString.
class JotBoxLog final : public LogSink {
  public:
    void line(const std::string& text) override;
};

// For runs without a display: caption and text go to standard error and the
// box counts as answered.
class StderrMessages final : public MessageSink {
  public:
    void show(const std::string& caption, const std::string& text, bool owned) override;
};

} // namespace kvr::app
