// What the readers and writers do when a file is not what it should be: a
// pipe, a folder, a link loop or a huge file in place of a program file, a
// disk that fills up while a file is saved, and files saved as UTF-8.
#include "kvr/app/encoding.h"
#include "kvr/app/fields.h"
#include "kvr/app/uifile.h"
#include "kvr/app/valuetables.h"
#include "kvr/textfile.h"
#include "rows.h"
#include "support.h"

#include <algorithm>
#include <clocale>
#include <csignal>
#include <filesystem>
#include <fstream>
#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

using namespace kvr;
using namespace kvr::app;
using kvr::test::Box;
using kvr::test::padded;
using kvr::test::uiRow;

namespace {

// Fixture for the file-safety tests; it adds a way to see which files a save leaves in the program
// directory's top folder.
class FileSafety : public kvr::test::ProgramDirTest {
  protected:
    // The files in the program directory's top folder.
    std::vector<std::string> topFiles() const {
        std::vector<std::string> names;
        for (const auto& entry : std::filesystem::directory_iterator(dir))
            names.push_back(entry.path().filename().string());
        // Sorted, because directory_iterator gives no fixed order and the tests compare the result
        // with a fixed list.
        std::sort(names.begin(), names.end());
        return names;
    }
};

// One kind of bad file: make builds it at the given path, fault is what readFile must report, and
// message is the start of the text that readProgramFile must give.
struct FaultCase {
    const char* name;
    void (*make)(const std::string& path);
    ReadFault fault;
    const char* message; // start of the error text, before ": " and the path
};

// Lets gtest print a case by its name instead of dumping the struct's bytes.
void PrintTo(const FaultCase& c, std::ostream* os) {
    *os << c.name;
}

class ReadFaults : public FileSafety, public ::testing::WithParamInterface<FaultCase> {};

// Each is refused at once: the pipe has no writer, so a read of it would
// wait for ever.
TEST_P(ReadFaults, AreRefusedAtOnceWithTheirReason) {
    const FaultCase& c = GetParam();
    const std::string path = dir + "IN/file.cfg";
    // For the Missing case make does nothing, so the path simply does not exist.
    c.make(path);
    EXPECT_EQ(readFile(path, 1024).fault, c.fault);
    std::string error;
    // The "FILE NOT EXISTS: " prefix passed in is used only for a missing file; the other faults
    // carry their own prefixes, as the expected messages show.
    EXPECT_FALSE(readProgramFile(path, "FILE NOT EXISTS: ", error));
    // rfind with position 0 returns 0 only when the error text starts with the expected message.
    EXPECT_EQ(error.rfind(c.message, 0), 0u) << error;
    EXPECT_NE(error.find(path), std::string::npos) << error;
}

// The symlink to /dev/zero stands for a device, which would never reach end of file if read. A
// link to itself cannot be resolved, so it counts as unreadable rather than missing.
INSTANTIATE_TEST_SUITE_P(
    Files, ReadFaults,
    ::testing::Values(
        FaultCase{"Missing", [](const std::string&) {}, ReadFault::Missing, "FILE NOT EXISTS: "},
        FaultCase{"Pipe", [](const std::string& p) { ASSERT_EQ(::mkfifo(p.c_str(), 0644), 0); },
                  ReadFault::NotRegular, "NON E' UN FILE: "},
        FaultCase{"Folder", [](const std::string& p) { std::filesystem::create_directory(p); },
                  ReadFault::NotRegular, "NON E' UN FILE: "},
        FaultCase{"Device",
                  [](const std::string& p) { std::filesystem::create_symlink("/dev/zero", p); },
                  ReadFault::NotRegular, "NON E' UN FILE: "},
        FaultCase{"LinkLoop", [](const std::string& p) { std::filesystem::create_symlink(p, p); },
                  ReadFault::Unreadable, "FILE NON LEGGIBILE: "},
        FaultCase{"TooLarge",
                  [](const std::string& p) {
                      // The comma operator first builds and destroys a temporary ofstream, which
                      // creates an empty file, and then passes p to resize_file, which grows the
                      // file to one byte past the limit.
                      std::filesystem::resize_file((std::ofstream(p), p), MaxTextFileSize + 1);
                  },
                  ReadFault::TooLarge, "FILE TROPPO GRANDE: "}),
    [](const auto& info) { return std::string(info.param.name); });

// The reason the system gives for the failed open follows the path in parentheses, so the user can
// see why a link can't be read.
TEST_F(FileSafety, ALinkLoopNamesTheSystemsReason) {
    std::filesystem::create_symlink(dir + "IN/loop", dir + "IN/loop");
    std::string error;
    EXPECT_FALSE(readProgramFile(dir + "IN/loop", "FILE NOT EXISTS: ", error));
    EXPECT_EQ(error, "FILE NON LEGGIBILE: " + dir + "IN/loop (Too many levels of symbolic links)");
}

// A file size limit stands in for a full disk: a write past it fails with
// EFBIG, as a write to a full disk fails with ENOSPC.
class SmallDisk {
  public:
    // Keeps the current limit so the destructor can restore it. SIGXFSZ is ignored so a write past
    // the limit fails with EFBIG instead of ending the process. Only the soft limit drops, so
    // raising it again later is allowed.
    explicit SmallDisk(rlim_t bytes) {
        ::getrlimit(RLIMIT_FSIZE, &saved_);
        previous_ = std::signal(SIGXFSZ, SIG_IGN);
        rlimit limit = saved_;
        limit.rlim_cur = bytes;
        ::setrlimit(RLIMIT_FSIZE, &limit);
    }
    // Restores the limit before the signal handler, so the handler is back only once writes no
    // longer pass the limit.
    ~SmallDisk() {
        ::setrlimit(RLIMIT_FSIZE, &saved_);
        std::signal(SIGXFSZ, previous_);
    }

  private:
    rlimit saved_{};
    void (*previous_)(int) = nullptr;
};

TEST_F(FileSafety, ASaveThatRunsOutOfDiskLeavesTheOldFileAsItWas) {
    const std::string old = "[HEAT]\r\n" + padded("Old", 20) + "      1 \r\n\r\n";
    write("saved.cfg", old);
    ::chmod((dir + "saved.cfg").c_str(), 0640);
    TextOut out;
    {
        // 100 lines of 102 bytes make 10200 bytes against a 1024-byte limit. The write calls
        // report nothing, and the failure shows up at close.
        SmallDisk disk(1024);
        ASSERT_TRUE(out.open(dir + "saved.cfg"));
        for (int i = 0; i < 100; ++i)
            out.write(std::string(100, 'x') + "\r\n");
        // close fails and leaves saved.cfg untouched, so the new text must have gone to another
        // file that is put in place only when the whole save succeeds.
        EXPECT_FALSE(out.close());
    }
    EXPECT_EQ(out.error(), "File too large");
    EXPECT_EQ(read("saved.cfg"), old);
    // The partly written temporary file is removed when the save fails.
    EXPECT_EQ(topFiles(), (std::vector<std::string>{"IN", "saved.cfg"}))
        << "no temporary file left";

    // The same TextOut can save again after a failed close, once the limit is gone.
    ASSERT_TRUE(out.open(dir + "saved.cfg"));
    out.write("new\r\n");
    ASSERT_TRUE(out.close());
    EXPECT_EQ(read("saved.cfg"), "new\r\n");
    EXPECT_EQ(std::filesystem::status(dir + "saved.cfg").permissions(),
              std::filesystem::perms(0640))
        << "the replaced file keeps its permissions";
}

// A TextOut destroyed without close discards what was written: the old file stays and no temporary
// file is left.
TEST_F(FileSafety, AFileThatIsNotClosedIsNotPutInPlace) {
    write("saved.cfg", "old");
    {
        TextOut out;
        ASSERT_TRUE(out.open(dir + "saved.cfg"));
        out.write("half");
    }
    EXPECT_EQ(read("saved.cfg"), "old");
    EXPECT_EQ(topFiles(), (std::vector<std::string>{"IN", "saved.cfg"}));
}

// Saving through a symlink writes the file the link names; the link itself is not replaced by a
// regular file.
TEST_F(FileSafety, ASaveOverALinkReplacesTheFileItNames) {
    write("real.cfg", "old");
    std::filesystem::create_symlink(dir + "real.cfg", dir + "link.cfg");
    TextOut out;
    ASSERT_TRUE(out.open(dir + "link.cfg"));
    out.write("new");
    ASSERT_TRUE(out.close());
    EXPECT_TRUE(std::filesystem::is_symlink(dir + "link.cfg"));
    EXPECT_EQ(read("real.cfg"), "new");
}

// One text and its expected conversion to Latin-1.
struct Latin1Case {
    const char* name;
    std::string bytes;
    std::string text;
    // Line numbers count from 1. A line may end in "\r\n", "\n" or "\r": in the OutsideLatin1 case
    // the third and fourth lines each hold characters with no Latin-1 code, each becomes '?', and
    // a line with two such characters is listed once.
    std::vector<int> unmapped;
};

void PrintTo(const Latin1Case& c, std::ostream* os) {
    *os << c.name;
}

class Latin1 : public ::testing::TestWithParam<Latin1Case> {};

// Valid UTF-8 sequences are turned into Latin-1 and a leading byte order mark is dropped. Bytes
// that don't form a valid sequence (overlong, surrogate, cut short) are kept as Latin-1 bytes.
TEST_P(Latin1, DecodesUtf8AndKeepsLatin1) {
    const Latin1Text got = latin1Text(GetParam().bytes);
    EXPECT_EQ(got.text, GetParam().text);
    EXPECT_EQ(got.unmappedLines, GetParam().unmapped);
}

INSTANTIATE_TEST_SUITE_P(
    Texts, Latin1,
    ::testing::Values(Latin1Case{"Ascii", "plain\r\n", "plain\r\n", {}},
                      Latin1Case{"Latin1",
                                 "priorit\xe0 \xb0"
                                 "C",
                                 "priorit\xe0 \xb0"
                                 "C",
                                 {}},
                      Latin1Case{"Utf8",
                                 "priorit\xc3\xa0 \xc2\xb0"
                                 "C",
                                 "priorit\xe0 \xb0"
                                 "C",
                                 {}},
                      Latin1Case{"ByteOrderMark",
                                 "\xef\xbb\xbf"
                                 "plain",
                                 "plain",
                                 {}},
                      Latin1Case{"OutsideLatin1",
                                 "a\r\nb\r\n\xe2\x82\xac 5\nc\xe2\x82\xac\xe2\x82\xac\rd",
                                 "a\r\nb\r\n? 5\nc??\rd",
                                 {3, 4}},
                      Latin1Case{"Overlong", "\xc0\xaf", "\xc0\xaf", {}},
                      Latin1Case{"Surrogate", "\xed\xa0\x80", "\xed\xa0\x80", {}},
                      Latin1Case{"Truncated", "ok \xc3", "ok \xc3", {}}),
    [](const auto& info) { return std::string(info.param.name); });

// The bytes that an editor saving as UTF-8 writes for a Latin-1 text.
std::string utf8(const std::string& latin1) {
    // Only byte values up to 0xFF come in, so two UTF-8 bytes are always enough.
    std::string out;
    for (char c : latin1) {
        const auto code = static_cast<unsigned char>(c);
        if (code < 0x80) {
            out += c;
        } else {
            // Example: byte 0xB0 gives 0xC0 | (0xB0 >> 6) = 0xC2, then 0x80 | (0xB0 & 0x3F) =
            // 0xB0.
            out += static_cast<char>(0xC0 | (code >> 6));
            out += static_cast<char>(0x80 | (code & 0x3F));
        }
    }
    return out;
}

// The same definition and parameter file, saved once as Latin-1 and once as
// UTF-8, give the same rows and the same values.
TEST_F(FileSafety, Utf8AndLatin1FilesGiveTheSameRows) {
    const std::string definition = uiRow("Tempo priorit\xe0",
                                         "\xb0"
                                         "C",
                                         '1', "3", "1", 'A', "4") +
                                   "\r\n" + uiRow("Banda", "", '0', "3", "1", 'I', "5") +
                                   "\r\n[MODI REGOLAZIONE]\r\nPRIORIT\xc0\r\n";
    const std::string parameters = "[PRIORIT\xc0]\r\n" + padded("Tempo priorit\xe0", 20) +
                                   "   12.5 \xb0"
                                   "C\r\n" +
                                   padded("Banda", 20) + "      3 \r\n";
    std::vector<std::vector<std::string>> rows;
    std::vector<std::int16_t> values;
    // The unary + turns the captureless lambda into a plain function pointer, so both entries of
    // the list have the same type as &utf8.
    for (auto encode : {+[](const std::string& t) { return t; }, &utf8}) {
        write("DATA/UI.csv", encode(definition));
        write("USR/p.cfg", encode(parameters));
        kvr::test::CapturedMessages messages;
        kvr::test::CapturedLog log;
        TUIFile ui(dir, "DATA", messages, log);
        ui.setFileName("UI.csv");
        ASSERT_TRUE(ui.load());
        ValueTables tables;
        ui.setPath(dir + "USR/p.cfg");
        // The parameter lines are matched to rows through the mode name in the section title, so
        // the non-ASCII title must decode the same way in both encodings.
        ASSERT_TRUE(ui.loadParameters());
        EXPECT_EQ(ui.applyParameters(tables).stored.size(), 2u);
        EXPECT_TRUE(messages.boxes.empty()) << messages.boxes.front();
        std::vector<std::string> got;
        for (const TUIWinDefRow& r : ui.rows())
            got.push_back(r.name + "|" + r.units + "|" + std::to_string(r.windowIndex) + "|" +
                          std::to_string(r.address));
        rows.push_back(got);
        // 12.5 on a row with 1 decimal is stored as 125.
        values.push_back(tables.shown('A', 4));
        EXPECT_EQ(ui.modeNames(), std::vector<std::string>{"PRIORIT\xc0"});
    }
    EXPECT_EQ(rows[0], rows[1]);
    // The row's name is padded to 20 columns and its units to 11; window 3 and address 4 come from
    // the definition row.
    EXPECT_EQ(rows[0][0], padded("Tempo priorit\xe0", 20) + "|" +
                              padded("\xb0"
                                     "C",
                                     11) +
                              "|3|4");
    EXPECT_EQ(values, (std::vector<std::int16_t>{125, 125}));
}

TEST_F(FileSafety, ACharacterWithoutALatin1CodeIsReportedWithItsLine) {
    std::string row = uiRow("Euro X", "", '0', "3", "1", 'A', "1");
    row.replace(row.find('X'), 1, "\xe2\x82\xac");
    // The three-byte sequence stands for a character with no Latin-1 code, so it is shown as '?'
    // in the row's name.
    write("DATA/UI.csv", "; \xe2\x82\xac\r\n" + row + "\r\n");
    kvr::test::CapturedMessages messages;
    kvr::test::CapturedLog log;
    TUIFile ui(dir, "DATA", messages, log);
    ui.setFileName("UI.csv");
    ASSERT_TRUE(ui.load());
    ASSERT_EQ(ui.rows().size(), 1u);
    EXPECT_EQ(ui.rows()[0].name, padded("Euro ?", 20));
    EXPECT_EQ(ui.rows()[0].address, 1);
    const std::string text = "CARATTERE NON RAPPRESENTABILE, RIGA ";
    EXPECT_EQ(messages.boxes,
              (std::vector<Box>{{"ATTENZIONE", text + "1\r\n" + dir + "DATA/UI.csv", false},
                                {"ATTENZIONE", text + "2\r\n" + dir + "DATA/UI.csv", false}}));
}

TEST(TerminalText, FollowsTheLocalesCharacterSet) {
    // setlocale returns a pointer into storage that the next call may overwrite, so the name is
    // copied into a string before the locale changes.
    const char* previous = std::setlocale(LC_CTYPE, nullptr);
    const std::string saved = previous ? previous : "C";
    if (!std::setlocale(LC_CTYPE, "C.UTF-8")) GTEST_SKIP() << "no C.UTF-8 locale";
    // In a UTF-8 locale, Latin-1 text is converted to UTF-8 and text that is already valid UTF-8
    // is left as it is.
    EXPECT_EQ(terminalText("VARIAZIONE \xe8"), "VARIAZIONE \xc3\xa8") << "Latin-1 to UTF-8";
    EXPECT_EQ(terminalText("gi\xc3\xa0"), "gi\xc3\xa0") << "UTF-8 stays";
    EXPECT_EQ(terminalText("plain"), "plain");
    // In the "C" locale a non-ASCII byte stays one byte, so each character takes one terminal
    // column.
    std::setlocale(LC_CTYPE, "C");
    EXPECT_EQ(terminalText("plain"), "plain");
    EXPECT_EQ(terminalText("\xe8").size(), 1u) << "one character in an ASCII terminal";
    // Restores the locale this process had before, so later tests are not affected.
    std::setlocale(LC_CTYPE, saved.c_str());
}

} // namespace
