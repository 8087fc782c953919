#pragma once

// The configuration file "IN/KVR630UI.cfg": the data folder, and the log
// folder, level and switch handed to the log service.
//
// Its rows are split by the field splitting rule. A header row
// "#FIELDS <count> <section>" sets the minimum number of fields of the rows
// that follow and their section; a data row of "DIRECTORIES" holds the data
// folder and the log folder, a data row of "OTHER" the log enable value and
// the log level. Empty lines and lines with ";" first are skipped.
//
// Both folders lie inside the program directory: a folder that is absolute,
// climbs out with "..", or is too long for a path is refused with the line
// number, as a fatal start-up error.
//
// Threads: main thread only, during start-up.

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace kvr::app {

class TAppStrings;

inline constexpr const char* ConfFileName = "IN/KVR630UI.cfg";

class TConfFile {
  public:
    // Registers the defaults of "CFG_BAD_DEF_FIELDS" and "CFG_BAD_NUM_PAR".
    TConfFile(TAppStrings& strings, std::string_view programDir, std::string_view fileName);

    // Reads the file; on failure the error text says why and the values set by
    // the rows before the failing one stay set.
    bool load();
    // The same rules on the content of a file.
    bool loadText(std::string_view content);

    const std::string& dataFolder() const { return dataFolder_; }
    const std::string& logFolder() const { return logFolder_; }
    std::int32_t logLevel() const { return logLevel_; }
    bool logEnable() const { return logEnable_; }
    const std::string& errorText() const { return errorText_; }
    const std::string& filePath() const { return filePath_; }

  private:
    bool header(const std::vector<std::string>& fields, int lineNumber);
    bool dataRow(const std::vector<std::string>& fields, int lineNumber);
    bool fail(const std::string& text);
    bool badRow(int lineNumber);

    TAppStrings& strings_;
    std::string filePath_;
    std::int16_t fieldCount_ = 0;
    std::string section_;
    bool logEnable_ = false;
    std::int32_t logLevel_ = 0;
    std::string dataFolder_;
    std::string logFolder_;
    std::string errorText_;
};

} // namespace kvr::app
