/*
 * Checks how parseCommandLine fills a fresh _CmdLineData from a list of argument strings. Every
 * test builds a new data object for each case, parses, and then compares the fields the parser
 * sets: batch flags, file names, compare mode, the no-batch reason, the recording name and the
 * refused parameters with their text key. Cases sit in tables, either as named gtest parameters or
 * as inline arrays, and failures print the arguments. The cases show that an option is a slash, an
 * upper-case letter and a value that runs to the end of the argument, blanks included; lower-case
 * letters and words without a slash are ignored.
 */
#include "kvr/app/core/cmdline.h"

#include <gtest/gtest.h>

using namespace kvr::app;

namespace {

// One parsed command line and what it must yield. The compare mode defaults to None, so only the
// /C and /U cases name it.
struct Case {
    const char* name;
    std::vector<std::string> args;
    std::uint8_t flags;
    const char* uiFile;
    const char* batchFile;
    CompareMode compare = CompareMode::None;
};

class CommandLine : public ::testing::TestWithParam<Case> {};

TEST_P(CommandLine, SetsFlagsAndNames) {
    const Case& c = GetParam();
    _CmdLineData data;
    parseCommandLine(data, c.args);
    EXPECT_EQ(data.Compare, c.compare);
    EXPECT_EQ(data.BatchFlags.value(), c.flags);
    EXPECT_EQ(data.UIFileName, c.uiFile);
    EXPECT_EQ(data.BatchFileName, c.batchFile);
}

// These are the flag sets that a lone named /R or /W produces: the direction, its pending bit and
// batch mode together. For example, /Rsaved.cfg /X is expected as readBatch | bfExitAfter.
constexpr std::uint8_t readBatch = bfRead | bfReadPending | bfBatchMode;
constexpr std::uint8_t writeBatch = bfWrite | bfWritePending | bfBatchMode;

// In the conflicting cases the flags come out as 0, yet BatchFileName still holds the later name
// ("b.cfg"). /X on its own, or beside a /R without a name, sets no flag.
INSTANTIATE_TEST_SUITE_P(
    Checks, CommandLine,
    ::testing::Values(
        Case{"NoParameters", {}, 0, "", ""}, Case{"UIFile", {"/Sother.csv"}, 0, "other.csv", ""},
        Case{"EmptyUIFile", {"/S"}, 0, "", ""},
        Case{"ReadWithExit", {"/Rsaved.cfg", "/X"}, readBatch | bfExitAfter, "", "saved.cfg"},
        Case{"Write", {"/Wload.cfg"}, writeBatch, "", "load.cfg"},
        Case{"ReadAndWriteCancelEachOtherAndExit", {"/Ra.cfg", "/Wb.cfg", "/X"}, 0, "", "b.cfg"},
        Case{"ExitAlone", {"/X"}, 0, "", ""},
        Case{"LowerCaseLettersIgnored", {"/rsaved.cfg", "/x", "/sui.csv"}, 0, "", ""},
        Case{"SlashAloneAndPlainWordsIgnored", {"/", "R", "file", "-Rx"}, 0, "", ""},
        Case{"ReadWithoutName", {"/R", "/X"}, 0, "", ""},
        Case{"LaterValueWins", {"/Sa.csv", "/Sb.csv", "/Rone", "/Rtwo"}, readBatch, "b.csv", "two"},
        Case{"ValueKeepsBlanks", {"/Rmy file.cfg"}, readBatch, "", "my file.cfg"},
        Case{"CompareWithExit",
             {"/Cplant.cfg", "/X"},
             bfBatchMode | bfExitAfter,
             "",
             "plant.cfg",
             CompareMode::Compare},
        Case{"Update", {"/Uplant.cfg"}, bfBatchMode, "", "plant.cfg", CompareMode::Update},
        Case{"CompareBesideAWrite", {"/Wa.cfg", "/Cb.cfg", "/X"}, 0, "", "b.cfg"},
        Case{"UpdateBesideACompare", {"/Ca.cfg", "/Ub.cfg"}, 0, "", "b.cfg"}),
    [](const auto& info) { return std::string(info.param.name); });

// The text is 150 characters and BatchMessage keeps the first 99 of them.
TEST(BatchMessage, IsCutToNinetyNineCharacters) {
    _CmdLineData data;
    data.setBatchMessage(std::string(150, 'x').c_str());
    EXPECT_EQ(std::string(data.BatchMessage), std::string(99, 'x'));
    EXPECT_EQ(data.BatchText, std::string(150, 'x')) << "the whole text is kept beside it";
}

struct NoBatchCase {
    std::vector<std::string> args;
    NoBatchReason reason;
};

// Every case with a reason carries /X. Without it, even /Ra /Wb yields None. A /W without a name
// still counts against /R.
TEST(CommandLine, TellsWhyAnExitAfterTheBatchHasNoBatch) {
    const NoBatchCase cases[] = {
        {{"/Ra", "/Wb", "/X"}, NoBatchReason::ReadAndWrite},
        {{"/R", "/X"}, NoBatchReason::NoFileName},
        {{"/Ra", "/W", "/X"}, NoBatchReason::ReadAndWrite},
        {{"/X"}, NoBatchReason::NoReadOrWrite},
        {{"/Ra", "/X"}, NoBatchReason::None},
        {{"/Ra", "/Wb"}, NoBatchReason::None},
        {{"/Ca", "/Ub", "/X"}, NoBatchReason::TwoBatches},
        {{"/Ra", "/Cb", "/X"}, NoBatchReason::TwoBatches},
        {{"/U", "/X"}, NoBatchReason::CompareNoFileName},
        {{"/Ca", "/X"}, NoBatchReason::None},
        {{}, NoBatchReason::None},
    };
    for (const NoBatchCase& c : cases) {
        _CmdLineData data;
        parseCommandLine(data, c.args);
        EXPECT_EQ(data.NoBatch, c.reason) << testing::PrintToString(c.args);
    }
}

// The recording runs beside a batch or without one, and starts none.
TEST(CommandLine, RecordingNameStandsApartFromTheBatch) {
    const struct {
        std::vector<std::string> args;
        const char* record;
        std::uint8_t flags;
    } cases[] = {
        {{"/Lrec.csv"}, "rec.csv", 0},
        {{"/Lrec.csv", "/Rsaved.cfg", "/X"}, "rec.csv", readBatch | bfExitAfter},
        {{"/La.csv", "/Lb.csv"}, "b.csv", 0},
        {{"/L"}, "", 0},
        {{"/lrec.csv"}, "", 0},
    };
    for (const auto& c : cases) {
        _CmdLineData data;
        parseCommandLine(data, c.args);
        EXPECT_EQ(data.RecordFileName, c.record) << testing::PrintToString(c.args);
        EXPECT_EQ(data.BatchFlags.value(), c.flags) << testing::PrintToString(c.args);
        // Only the case with /Rsaved.cfg has flags, so a non-zero flag set stands for that batch
        // file, and every other case must leave the name empty.
        EXPECT_EQ(data.BatchFileName, c.flags ? "saved.cfg" : "");
    }
}

// Parameters that would otherwise be dropped without a word are refused,
// named as given; the first such problem is the one told.
TEST(CommandLine, RefusesWhatItWouldDropSilently) {
    // Refused parameters are listed with the scan option first, whatever their order: /Wq.cfg /B
    // becomes "/B /Wq.cfg". Two /A lists beside /B and /R report the address lists, not the scan
    // with a batch. A /T without a value is refused even next to /B. Lower-case forms are not
    // refused.
    const struct {
        std::vector<std::string> args;
        const char* parameters;
        const char* key;
    } cases[] = {
        {{"/Rq.cfg", "/A3", "/A17", "/X"}, "/A3 /A17", "CMDLINE_TWO_ADDRESS_LISTS"},
        {{"/A3", "/A3"}, "/A3 /A3", "CMDLINE_TWO_ADDRESS_LISTS"},
        {{"/B0-5", "/Rq.cfg", "/X"}, "/B0-5 /Rq.cfg", "CMDLINE_SCAN_WITH_BATCH"},
        {{"/Wq.cfg", "/B"}, "/B /Wq.cfg", "CMDLINE_SCAN_WITH_BATCH"},
        {{"/B", "/Cq.cfg"}, "/B /Cq.cfg", "CMDLINE_SCAN_WITH_BATCH"},
        {{"/B", "/Uq.cfg", "/R"}, "/B /Uq.cfg /R", "CMDLINE_SCAN_WITH_BATCH"},
        {{"/B1-3", "/T"}, "/T", "CMDLINE_NO_VALUE"},
        {{"/T"}, "/T", "CMDLINE_NO_VALUE"},
        {{"/B", "/Rq.cfg", "/A1", "/A2"}, "/A1 /A2", "CMDLINE_TWO_ADDRESS_LISTS"},
        // What stands as before.
        {{"/Rq.cfg", "/A3,17", "/X"}, "", ""},
        {{"/B0-5", "/T200", "/Lrec.csv"}, "", ""},
        {{"/B0-5", "/X"}, "", ""},
        {{"/Ra.cfg", "/Wb.cfg", "/X"}, "", ""},
        {{"/a3", "/a17", "/t", "/b", "/rq.cfg"}, "", ""},
        {{}, "", ""},
    };
    for (const auto& c : cases) {
        _CmdLineData data;
        parseCommandLine(data, c.args);
        EXPECT_EQ(data.RefusedParameters, c.parameters) << testing::PrintToString(c.args);
        EXPECT_EQ(data.RefusedKey, c.key) << testing::PrintToString(c.args);
    }
}

} // namespace
