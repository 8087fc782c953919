// The setup file: serial settings with their reports, the network address,
// the window geometry, and the save order of the twelve keys.
#include "kvr/app/appstrings.h"
#include "kvr/app/setupfile.h"
#include "support.h"

#include <gtest/gtest.h>

using namespace kvr::app;
using kvr::test::Box;

namespace {

// Exercises TSetupFile, which reads the [SERPORT] and [UI] sections of an ini file into serial,
// netAddress and window. Bad serial values are reported as fatal boxes that also fire the
// terminate callback, and save writes the values back. Each test writes its files into the
// fixture's program folder, then readSetup loads a fresh string table and setup file over them.
// Sample is a valid [SERPORT] section with CRLF line ends, and sampleWith swaps one of its keys to
// reach each rule.
const char* const Sample = "[SERPORT]\r\nPort=1\r\nCom=1\r\nBaudRate=9600\r\nParity=E\r\n"
                           "ByteSize=8\r\nStopBits=2\r\nPAddr=1\r\n";

// The sample with one key replaced (or removed when value is null).
std::string sampleWith(const std::string& key, const char* value) {
    std::string text = Sample;
    // Anchoring on the preceding newline matches the key only at the start of a line. The +1 skips
    // that newline, and the line is erased through its CRLF; the key must exist in Sample.
    auto at = text.find("\n" + key + "=") + 1;
    auto end = text.find("\r\n", at) + 2;
    text.erase(at, end - at);
    if (value) text.insert(at, key + "=" + value + "\r\n");
    return text;
}

Box fatal(const std::string& text) {
    // Every serial report is a box under the SERPORT_FATAL_ERROR key, marked with "?" as its
    // caption until the table defines it, as TheCaptionAndTextsComeFromTheStringTable shows.
    return {"?SERPORT_FATAL_ERROR", text, true};
}

} // namespace

class SetupFile : public kvr::test::ProgramDirTest {
  protected:
    void SetUp() override {
        ProgramDirTest::SetUp();
        // An empty string table makes every text use its built-in default. It also lets a later
        // test see which keys the setup file adds to the table.
        write("IN/appstr.cfg", "");
    }

    TSetupFile& readSetup(const char* content) {
        // Null content leaves the ini file unwritten, which is how the missing-file case is
        // reached. The path given with a backslash still finds IN/KVR630UI.ini.
        if (content) write("IN/KVR630UI.ini", content);
        strings = std::make_unique<TAppStrings>(dir, "IN/appstr.cfg");
        strings->load();
        setup = std::make_unique<TSetupFile>(*strings, messages, dir, "IN\\KVR630UI.ini");
        setup->onTerminate([this] { ++terminations; });
        // read() is expected to succeed even for a missing file or bad values; problems surface
        // only as boxes and terminations.
        EXPECT_TRUE(setup->read());
        return *setup;
    }

    kvr::test::CapturedMessages messages;
    std::unique_ptr<TAppStrings> strings;
    std::unique_ptr<TSetupFile> setup;
    int terminations = 0;
};

struct SerialCase {
    std::string content;
    std::vector<std::string> reports;
    TSPort port;
    int address;
};

TEST_F(SetupFile, ValidatesTheSerialSettings) {
    auto port = [](std::uint8_t com, std::uint16_t baud, std::uint8_t parity, std::uint8_t bits,
                   std::uint8_t stop, std::uint8_t portKey = 1) {
        return TSPort{portKey, com, baud, parity, bits, stop, {0, 0}};
    };
    // Numbers are cut to the field's width before any check. Com 264 keeps 8, BaudRate 70000 keeps
    // 4464 (70000 − 65536), StopBits 258 keeps 2 and Port 300 keeps 44, all without reports. A
    // report comes when the kept value is out of range (Com 9, BaudRate 131072 which keeps 0,
    // StopBits 3) or the text is no number, which stores 0. Port is never reported; when
    // unreadable or missing it becomes 99. PAddr 207 is kept, while 208, text or absence leave 1.
    const SerialCase cases[] = {
        {Sample, {}, port(1, 9600, ParityEven, 8, TwoStopBits), 1},
        {sampleWith("Com", "9"), {"NUMERO DI PORTA NON CORRETTO 9 !"}, port(9, 9600, 2, 8, 2), 1},
        {sampleWith("Com", "8"), {}, port(8, 9600, 2, 8, 2), 1},
        {sampleWith("Com", "264"), {}, port(8, 9600, 2, 8, 2), 1},
        {sampleWith("Com", "COM1"),
         {"NUMERO DI PORTA NON CORRETTO COM1 !"},
         port(0, 9600, 2, 8, 2),
         1},
        {sampleWith("BaudRate", "131072"),
         {"BAUD RATE NON CORRETTO 131072 !"},
         port(1, 0, 2, 8, 2),
         1},
        {sampleWith("BaudRate", "70000"), {}, port(1, 4464, 2, 8, 2), 1},
        {sampleWith("Parity", "n"), {"PARITY NON CORRETTA  n !"}, port(1, 9600, 0, 8, 2), 1},
        {sampleWith("Parity", "S"), {}, port(1, 9600, ParitySpace, 8, 2), 1},
        {sampleWith("ByteSize", "256"),
         {"BYTE SIZE NON CORRETTO  256 !"},
         port(1, 9600, 2, 0, 2),
         1},
        {sampleWith("StopBits", "1"), {}, port(1, 9600, 2, 8, OneStopBit), 1},
        {sampleWith("StopBits", "3"), {"STOP BITS NON CORRETTO  3 !"}, port(1, 9600, 2, 8, 0), 1},
        {sampleWith("StopBits", "258"), {}, port(1, 9600, 2, 8, 2), 1},
        {sampleWith("PAddr", "208"), {}, port(1, 9600, 2, 8, 2), 1},
        {sampleWith("PAddr", "207"), {}, port(1, 9600, 2, 8, 2), 207},
        {sampleWith("PAddr", nullptr), {}, port(1, 9600, 2, 8, 2), 1},
        {sampleWith("PAddr", "x7"), {}, port(1, 9600, 2, 8, 2), 1},
        {sampleWith("Port", "300"), {}, port(1, 9600, 2, 8, 2, 44), 1},
        {sampleWith("Port", "one"), {}, port(1, 9600, 2, 8, 2, 99), 1},
        {sampleWith("Parity", ""), {"PARITY NON CORRETTA   !"}, port(1, 9600, 0, 8, 2), 1},
        {"[serport]\r\ncom=2\r\nbaudrate=19200\r\nparity=O\r\nbytesize=7\r\nstopbits=1\r\n",
         {},
         port(2, 19200, ParityOdd, 7, 0, 99),
         1},
    };
    for (const SerialCase& c : cases) {
        SCOPED_TRACE(c.content);
        // The fixture persists across the loop, so boxes and the termination count are cleared so
        // that each case counts only its own reports.
        messages.boxes.clear();
        terminations = 0;
        TSetupFile& s = readSetup(c.content.c_str());
        std::vector<Box> expected;
        for (const std::string& text : c.reports)
            expected.push_back(fatal(text));
        EXPECT_EQ(messages.boxes, expected);
        // Each report calls the terminate callback once, and terminateRequested stays set after
        // any report. errorText stays empty because reports go to boxes instead.
        EXPECT_EQ(terminations, static_cast<int>(c.reports.size()));
        EXPECT_EQ(s.terminateRequested(), !c.reports.empty());
        EXPECT_EQ(s.serial, c.port) << int(s.serial.port) << " " << int(s.serial.com) << " "
                                    << s.serial.baudRate << " " << int(s.serial.parity) << " "
                                    << int(s.serial.byteSize) << " " << int(s.serial.stopBits);
        EXPECT_EQ(s.netAddress, c.address);
        EXPECT_EQ(s.errorText(), "");
    }
}

TEST_F(SetupFile, AMissingFileReportsPortParityAndStopBitsInOrder) {
    // With no file, the first box names the missing path. The default of 99 then fails Com, Parity
    // and StopBits in that order, while BaudRate and ByteSize keep 99 unreported. The file box is
    // not a termination, which is why the count is three.
    readSetup(nullptr);
    EXPECT_EQ(messages.boxes,
              (std::vector<Box>{fatal("FILE NOT EXISTS: " + dir + "IN/KVR630UI.ini"),
                                fatal("NUMERO DI PORTA NON CORRETTO 99 !"),
                                fatal("PARITY NON CORRETTA  99 !"),
                                fatal("STOP BITS NON CORRETTO  99 !")}));
    EXPECT_EQ(setup->serial.baudRate, 99);
    EXPECT_EQ(setup->serial.byteSize, 99);
    EXPECT_EQ(setup->netAddress, 1);
    EXPECT_EQ(terminations, 3);
}

TEST_F(SetupFile, TheCaptionAndTextsComeFromTheStringTable) {
    write("IN/appstr.cfg", "SERPORT_FATAL_ERROR \"PORTA SERIALE\" a a a\r\n"
                           "PORT_BAD_NUM_PORTA \"COM?\" a a a\r\n");
    readSetup(sampleWith("Com", "0").c_str());
    // Caption and text both come from the table once their keys are defined. The value is appended
    // after a space and followed by " !".
    EXPECT_EQ(messages.boxes, (std::vector<Box>{{"PORTA SERIALE", "COM? 0 !", true}}));
}

TEST_F(SetupFile, ALongValueIsReportedWhole) {
    // A 300-character value is reported whole, with no cut to a fixed length.
    std::string value(300, '7');
    readSetup(sampleWith("Parity", value.c_str()).c_str());
    ASSERT_EQ(messages.boxes.size(), 1u);
    EXPECT_EQ(messages.boxes[0].text, "PARITY NON CORRETTA  " + value + " !");
}

TEST_F(SetupFile, CreationOfThePortRegistersItsFiveTextsInOrder) {
    readSetup(Sample);
    auto text = read("IN/appstr.cfg");
    std::vector<std::size_t> at;
    for (const char* key : {"PORT_BAD_NUM_PORTA", "PORT_BAD_BAUD_RATE", "PORT_BAD_PARITY",
                            "PORT_BAD_BYTE_SIZE", "PORT_BAD_STOP_BITS"})
        at.push_back(text.find(key));
    // The keys must appear in this order. Because npos is the largest size_t, sorted positions
    // with the last key found also prove that the first four are present.
    EXPECT_TRUE(std::is_sorted(at.begin(), at.end()));
    EXPECT_EQ(at.back() == std::string::npos, false);
    // The parity text is registered with its trailing space, which is why parity reports show two
    // spaces before the value.
    EXPECT_NE(text.find("\"PARITY NON CORRETTA \" \"BAD PARITY\""), std::string::npos);
}

struct GeometryCase {
    const char* ui;
    WindowGeometry expected;
};

TEST_F(SetupFile, ReadsTheGeometryByItsRule) {
    // When WINTOP is missing, unreadable or 99, all five values take the defaults 0, 0, 640, 480,
    // 0. Otherwise each key is read on its own, a missing or unreadable one gives 0, and negative
    // values pass.
    const GeometryCase cases[] = {
        {"", {0, 0, 640, 480, 0}},
        {"WINTOP=99\r\nWINLEFT=5\r\nWINWIDTH=800\r\nWINHEIGHT=600\r\nWINSTATUS=2\r\n",
         {0, 0, 640, 480, 0}},
        {"WINTOP=10\r\nWINLEFT=-5\r\nWINWIDTH=800\r\nWINHEIGHT=600\r\nWINSTATUS=2\r\n",
         {10, -5, 800, 600, 2}},
        {"WINTOP=0\r\n", {0, 0, 0, 0, 0}},
        {"WINTOP=top\r\nWINLEFT=5\r\n", {0, 0, 640, 480, 0}},
        {"WINTOP=1\r\nWINLEFT=left\r\nWINWIDTH=3\r\n", {1, 0, 3, 0, 0}},
    };
    for (const GeometryCase& c : cases) {
        SCOPED_TRACE(c.ui);
        TSetupFile& s = readSetup((std::string(Sample) + "[UI]\r\n" + c.ui).c_str());
        EXPECT_EQ(s.window, c.expected)
            << s.window.top << " " << s.window.left << " " << s.window.width << " "
            << s.window.height << " " << s.window.state;
    }
}

TEST_F(SetupFile, SavesTheTwelveKeysInOrderIntoAFileThatLackedThem) {
    // The file lacks both sections, so save appends each one after a blank line, with the SERPORT
    // keys in the order Parity, StopBits, Port, Com, BaudRate, ByteSize, PAddr. The comment line
    // and its non-ASCII byte survive untouched.
    readSetup("; kept \xe8\r\n[OTHER]\r\nx=1\r\n");
    setup->serial = TSPort{3, 2, 19200, ParityMark, 7, OneStopBit, {0, 0}};
    setup->netAddress = 12;
    setup->window = WindowGeometry{-1, 2, 300, 200, 1};
    ASSERT_TRUE(setup->save());
    EXPECT_EQ(read("IN/KVR630UI.ini"),
              "; kept \xe8\r\n[OTHER]\r\nx=1\r\n\r\n"
              "[SERPORT]\r\nParity=M\r\nStopBits=1\r\nPort=3\r\nCom=2\r\nBaudRate=19200\r\n"
              "ByteSize=7\r\nPAddr=12\r\n\r\n"
              "[UI]\r\nWINTOP=-1\r\nWINLEFT=2\r\nWINWIDTH=300\r\nWINHEIGHT=200\r\nWINSTATUS=1\r\n");
}

TEST_F(SetupFile, SaveChangesOnlyTheValuesAndReadsThemBack) {
    const std::string before = "; settings\r\n[SERPORT]\r\nCom = 1 ; first\r\nBaudRate=9600\r\n"
                               "Parity=E\r\nByteSize=8\r\nStopBits=2\r\nPort=1\r\nPAddr=1\r\n"
                               "Extra=keep\r\n\r\n[UI]\r\nWINTOP=99\r\n";
    // Existing keys are rewritten in place as Key=value, dropping the spaces and trailing comment
    // around Com, and unknown keys such as Extra stay. A parity code with no letter saves as an
    // empty value. WINTOP=99 was read as the defaults, so the UI section gets all five default
    // values, with the missing keys added after WINTOP.
    readSetup(before.c_str());
    setup->serial.com = 4;
    setup->serial.parity = 7; // no letter for this code
    ASSERT_TRUE(setup->save());
    EXPECT_EQ(read("IN/KVR630UI.ini"),
              "; settings\r\n[SERPORT]\r\nCom=4\r\nBaudRate=9600\r\n"
              "Parity=\r\nByteSize=8\r\nStopBits=2\r\nPort=1\r\nPAddr=1\r\n"
              "Extra=keep\r\n\r\n[UI]\r\nWINTOP=0\r\nWINLEFT=0\r\nWINWIDTH=640\r\nWINHEIGHT=480\r\n"
              "WINSTATUS=0\r\n");
}
