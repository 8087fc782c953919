#include "kvr/sim/uidef.h"

#include "kvr/app/sinks.h"
#include "kvr/app/uifile.h"
#include "kvr/sim/simfile.h"
#include "kvr/textfile.h"

#include <cstdio>
#include <stdexcept>

namespace kvr::sim {

namespace {

// The operator program's warnings (duplicate type and address) go to
// standard error; the row dump of its log is not wanted here.
class WarningsToStderr final : public app::MessageSink {
  public:
    void show(const std::string& caption, const std::string& text, bool) override {
        std::fprintf(stderr, "kvr630sim: %s: %s\n", caption.c_str(), text.c_str());
    }
};

class NoLog final : public app::LogSink {
  public:
    void line(const std::string&) override {}
};

} // namespace

UiRow parseUiRow(const std::string& line) {
    return app::TUIFile::parseRow(line);
}

// Read with the operator program's own reader, so that both sides of the line
// see the same rows.
UiDefinition parseUiDefinition(const std::string& text) {
    WarningsToStderr warnings;
    NoLog log;
    app::TUIFile file("", "", warnings, log);
    file.loadText(text);
    UiDefinition def;
    def.rows = file.rows();
    def.modeNames = file.modeNames();
    def.typeNames = file.typeNames();
    return def;
}

UiDefinition readUiDefinition(const std::string& path) {
    return parseUiDefinition(readSimFile(path, "UI definition file"));
}

} // namespace kvr::sim
