// The sample program directory: its files load without a single error and
// the string table needs no appending.
#include "kvr/app/appstrings.h"
#include "kvr/app/conffile.h"
#include "kvr/app/setupfile.h"
#include "kvr/app/texts.h"
#include "kvr/textfile.h"
#include "support.h"

#include <filesystem>
#include <gtest/gtest.h>

using namespace kvr::app;

// Fixture that recursively copies the sample IN folder into the fresh program directory that
// ProgramDirTest sets up, so each test reads and may change a copy rather than the samples
// themselves.
class SampleDir : public kvr::test::ProgramDirTest {
  protected:
    void SetUp() override {
        ProgramDirTest::SetUp();
        // dir is joined directly with "IN", so it is taken to end with a path separator; the other
        // tests build paths such as dir + "IN/appstr.cfg" the same way.
        std::filesystem::copy(KVR_EXAMPLES_DIR "/IN", dir + "IN",
                              std::filesystem::copy_options::recursive);
    }
};

TEST_F(SampleDir, FilesLoadAndTheStringTableHasEveryKey) {
    // The string table's bytes are read before anything loads, so the last check can show that
    // registerTexts left the file as it was.
    const std::string before = read("IN/appstr.cfg");
    TAppStrings strings(dir, AppStringsFileName);
    ASSERT_TRUE(strings.load());
    TConfFile conf(strings, dir, ConfFileName);
    ASSERT_TRUE(conf.load()) << conf.errorText();
    EXPECT_EQ(conf.dataFolder(), "DATA");
    EXPECT_EQ(conf.logFolder(), "LOG");
    EXPECT_TRUE(conf.logEnable());
    EXPECT_EQ(conf.logLevel(), 0) << "the events only";

    kvr::test::CapturedMessages messages;
    TSetupFile setup(strings, messages, dir, SetupFileName);
    setup.read();
    EXPECT_TRUE(messages.boxes.empty());
    EXPECT_EQ(setup.serial, (TSPort{1, 1, 9600, ParityEven, 8, TwoStopBits, {0, 0}}));
    EXPECT_EQ(setup.netAddress, 1);

    // A lookup that starts with '?' is what this test treats as a key missing from the table, so
    // each of these titles and the serial-port error must come from the sample file.
    for (const char* key : {"APPLICATION_TITLE", "MENUFORM_TITLE", "UIFORM_TITLE", "EDITPAR_TITLE",
                            "SERPORT_FATAL_ERROR"})
        EXPECT_NE(strings.lookup(key).front(), '?') << key;
    EXPECT_EQ(strings.lookup("PORT_BAD_PARITY"), "PARITY NON CORRETTA ");
    // registerTexts may append to appstr.cfg any message key the table lacks; an unchanged file
    // proves the sample already holds them all.
    registerTexts(strings);
    EXPECT_EQ(read("IN/appstr.cfg"), before) << "the sample has every key of the messages";
}

TEST_F(SampleDir, PicturesAre100By147Bitmaps) {
    for (const char* name : {"IN/Null.bmp", "IN/Kvr6.bmp", "IN/Key.bmp"}) {
        auto bytes = kvr::readFileBytes(dir + name);
        // A bitmap file starts with a 54-byte header, and the width and height fields read below
        // lie inside it.
        ASSERT_TRUE(bytes && bytes->size() > 54) << name;
        EXPECT_EQ(bytes->substr(0, 2), "BM");
        auto u32 = [&](std::size_t at) {
            // Reads a little-endian 32-bit field: bytes 100, 0, 0, 0 give 100. Each byte goes
            // through uint8_t first, so a char above 127 is not sign-extended into the upper bits.
            return std::uint32_t(std::uint8_t((*bytes)[at])) | std::uint8_t((*bytes)[at + 1]) << 8 |
                   std::uint8_t((*bytes)[at + 2]) << 16 | std::uint8_t((*bytes)[at + 3]) << 24;
        };
        // In the bitmap header the width sits at offset 18 and the height at offset 22.
        EXPECT_EQ(u32(18), 100u) << name;
        EXPECT_EQ(u32(22), 147u) << name;
    }
}
