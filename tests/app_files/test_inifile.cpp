// The initialisation file: profile reads and single-key writes that keep the
// rest of the file byte for byte.
#include "kvr/inifile.h"
#include "support.h"

#include <gtest/gtest.h>

using namespace kvr;

// An expected value of nullopt means the key is not found in that section.
struct ReadCase {
    const char* text;
    const char* section;
    const char* key;
    std::optional<std::string> value;
};

// The cases show the following. Blanks around section names, keys and values are ignored, and so
// is case. Quotes around a value are removed. Only the first '=' splits key from value. A key
// before any section belongs to none. The same key in another section doesn't count. When a
// section appears twice, the first one wins. Empty text finds nothing.
TEST(ProfileRead, ComparesSectionsAndKeysWithoutCase) {
    const ReadCase cases[] = {
        {"[SERPORT]\r\nCom=3\r\n", "SERPORT", "Com", "3"},
        {"[serport]\nCOM = 5 \n", "SERPORT", "com", "5"},
        {"  [ S ]  \nK=1", "s", "k", "1"},
        {"[S]\nK=\"a b\"", "S", "K", "a b"},
        {"[S]\nK=", "S", "K", ""},
        {"[S]\nK=a=b", "S", "K", "a=b"},
        {"[S]\nA=1", "S", "K", std::nullopt},
        {"[T]\nK=1", "S", "K", std::nullopt},
        {"K=1\n[S]\nX=2", "S", "K", std::nullopt},
        {"[UI]\nCom=1\n[SERPORT]\nBaud=2", "SERPORT", "Com", std::nullopt},
        {"[S]\nK=1\n[S]\nK=2", "S", "K", "1"},
        {"", "S", "K", std::nullopt},
    };
    for (const ReadCase& c : cases)
        EXPECT_EQ(profileRead(c.text, c.section, c.key), c.value) << c.text;
}

struct WriteCase {
    const char* before;
    const char* section;
    const char* key;
    const char* value;
    const char* after;
};

// The cases show the following. A new file or section is written with CRLF. A replaced line loses
// its spaces and trailing comment. A new key goes after the section's last key, before the blank
// line. A new section follows a blank line. Other bytes and a missing final newline stay as they
// were.
TEST(ProfileWrite, ChangesOneKeyAndKeepsTheRest) {
    const WriteCase cases[] = {
        {"", "S", "K", "1", "[S]\r\nK=1\r\n"},
        {"[S]\r\nK=1\r\n", "S", "k", "2", "[S]\r\nK=2\r\n"},
        {"; top\n[s]\nK = old ; c\nX=9\n", "S", "K", "new", "; top\n[s]\nK=new\nX=9\n"},
        {"[S]\r\nA=1\r\n\r\n[T]\r\nB=2\r\n", "S", "C", "3",
         "[S]\r\nA=1\r\nC=3\r\n\r\n[T]\r\nB=2\r\n"},
        {"[T]\nB=2", "S", "K", "1", "[T]\nB=2\r\n\r\n[S]\r\nK=1\r\n"},
        {"[S]", "S", "K", "1", "[S]\r\nK=1\r\n"},
        {"[S]\nA=1", "S", "B", "2", "[S]\nA=1\r\nB=2\r\n"},
        {"x\xe8\r\n[S]\r\nK=1\r\n\xff\r\n", "S", "K", "2", "x\xe8\r\n[S]\r\nK=2\r\n\xff\r\n"},
        {"[S]\r\nK=1", "S", "K", "22", "[S]\r\nK=22"},
    };
    for (const WriteCase& c : cases)
        EXPECT_EQ(profileWrite(c.before, c.section, c.key, c.value), c.after) << c.before;
}

using IniFileTest = test::ProgramDirTest;

// Reading from a missing file returns the default. The first write creates the file, and later
// reads ignore case in section and key names.
TEST_F(IniFileTest, CreatesTheFileAndReadsDefaultsWhenItIsMissing) {
    IniFile ini(dir + "IN/KVR630UI.ini");
    EXPECT_EQ(ini.readString("SERPORT", "Com", "99"), "99");
    ASSERT_TRUE(ini.writeString("SERPORT", "Com", "1"));
    ASSERT_TRUE(ini.writeString("UI", "WINTOP", "5"));
    EXPECT_EQ(read("IN/KVR630UI.ini"), "[SERPORT]\r\nCom=1\r\n\r\n[UI]\r\nWINTOP=5\r\n");
    EXPECT_EQ(ini.readString("serport", "COM", "99"), "1");
}

// A write into a folder that does not exist fails, and the folder is not created.
TEST_F(IniFileTest, FailsWithoutTouchingAFolderThatIsMissing) {
    IniFile ini(dir + "nofolder/x.ini");
    EXPECT_FALSE(ini.writeString("S", "K", "1"));
    EXPECT_FALSE(exists("nofolder"));
}
