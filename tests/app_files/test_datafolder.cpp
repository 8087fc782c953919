// The files that batches read stay in the data folder: names that climb out
// and links that lead out are refused before the file is opened.
#include "kvr/app/datafolder.h"
#include "support.h"

#include <filesystem>
#include <gtest/gtest.h>

using namespace kvr::app;
namespace fs = std::filesystem;

namespace {

class ReadName : public kvr::test::ProgramDirTest {
  protected:
    // Builds a DATA folder and a secret folder beside it, then links in DATA that lead inside,
    // outside, through another link or nowhere.
    void SetUp() override {
        ProgramDirTest::SetUp();
        write("DATA/plant.cfg", "[COMMON]\r\n");
        write("DATA/old/plant.cfg", "[COMMON]\r\n");
        write("secret/plant.cfg", "root:x:0:0\r\n");
        // A relative target resolves from the link's own folder, DATA, so plant.cfg stays inside
        // and ../secret/plant.cfg climbs out.
        link("DATA/inside.cfg", "plant.cfg");
        link("DATA/deeper.cfg", dir + "DATA/old/plant.cfg");
        link("DATA/out.cfg", dir + "secret/plant.cfg");
        link("DATA/climbs.cfg", "../secret/plant.cfg");
        link("DATA/chain.cfg", "out.cfg");
        link("DATA/gone.cfg", "nothing-here.cfg");
        link("DATA/shared", dir + "secret");
        link("DATA/archive", "old");
    }
    // std::filesystem::create_symlink takes the target first and the link's path second.
    void link(const std::string& entry, const std::string& target) {
        fs::create_symlink(target, dir + entry);
    }
    // A TUIFile on the DATA folder checks the name; the message is empty when the name is allowed.
    std::string refused(const std::string& name) {
        TUIFile file(dir, "DATA", messages_, log_);
        return refusedReadName(file, name);
    }
    kvr::test::CapturedMessages messages_;
    kvr::test::CapturedLog log_;
};

TEST_F(ReadName, StaysInTheDataFolderWhereverItsLinksLead) {
    const struct {
        const char* name;
        bool refused;
        const char* what;
    } cases[] = {
        {"plant.cfg", false, "a regular file"},
        {"old/plant.cfg", false, "a file in a folder of the data folder"},
        {"missing.cfg", false, "nothing there: the load says it is missing"},
        {"inside.cfg", false, "a link to a file of the data folder"},
        {"deeper.cfg", false, "an absolute link that stays inside"},
        {"archive/plant.cfg", false, "a folder link that stays inside"},
        {"gone.cfg", false, "a link that leads nowhere reads as missing"},
        {"out.cfg", true, "a link to a file outside"},
        {"climbs.cfg", true, "a relative link that climbs out"},
        {"chain.cfg", true, "a link to a link that leads out"},
        {"shared/plant.cfg", true, "a folder of the name that is a link out"},
        {"../secret/plant.cfg", true, "a name with .."},
        {"old/../../secret/plant.cfg", true, "a .. further in"},
        {"..\\secret\\plant.cfg", true, "a .. with backslashes"},
        {"/etc/passwd", true, "an absolute path"},
    };
    // Names that are missing or lead nowhere pass, since the later load reports them missing; a
    // refused name appears in the message as it was given.
    for (const auto& c : cases) {
        const std::string message = refused(c.name);
        if (!c.refused) {
            EXPECT_EQ(message, "") << c.what;
            continue;
        }
        EXPECT_EQ(message, std::string("NOME DI FILE NON AMMESSO: ") + c.name +
                               " (FUORI DALLA CARTELLA DATI)")
            << c.what;
    }
}

// The check looks at the text only: a leading slash or backslash or a .. component leaves the
// folder, while dots inside a name such as a..b or ..c do not.
TEST(ReadNameText, NameLeavesFolderOnlyByItself) {
    EXPECT_TRUE(nameLeavesFolder("/a"));
    EXPECT_TRUE(nameLeavesFolder(".."));
    EXPECT_TRUE(nameLeavesFolder("a/../b"));
    EXPECT_TRUE(nameLeavesFolder("\\a"));
    EXPECT_FALSE(nameLeavesFolder("a..b/..c"));
    EXPECT_FALSE(nameLeavesFolder("a/b.cfg"));
}

} // namespace
