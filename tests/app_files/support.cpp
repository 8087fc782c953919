/*
 * Gives each test its own program directory: SetUp creates a uniquely named temporary folder with
 * an IN subfolder, TearDown deletes it with its contents, and the file helpers append their
 * relative name to dir.
 */
#include "support.h"

#include <cstdlib>
#include <fstream>
#include <sstream>

namespace kvr::test {

void ProgramDirTest::SetUp() {
    // mkdtemp fills in the X characters inside pattern itself, so pattern then names the new
    // folder.
    std::string pattern = (std::filesystem::temp_directory_path() / "kvrfiles.XXXXXX").string();
    ASSERT_NE(::mkdtemp(pattern.data()), nullptr);
    dir = pattern + "/";
    std::filesystem::create_directories(dir + "IN");
}

void ProgramDirTest::TearDown() {
    std::filesystem::remove_all(dir);
}

void ProgramDirTest::write(const std::string& relative, const std::string& bytes) const {
    std::filesystem::path path(dir + relative);
    std::filesystem::create_directories(path.parent_path());
    std::ofstream(path, std::ios::binary) << bytes;
}

std::string ProgramDirTest::read(const std::string& relative) const {
    std::ifstream in(dir + relative, std::ios::binary);
    std::ostringstream out;
    out << in.rdbuf();
    return out.str();
}

bool ProgramDirTest::exists(const std::string& relative) const {
    return std::filesystem::exists(dir + relative);
}

} // namespace kvr::test
