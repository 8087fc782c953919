// The program directory: the folder that KVR630_HOME names, else the
// executable's folder.
#include "kvr/progdir.h"

#include <cstdlib>
#include <gtest/gtest.h>

using namespace kvr;

// Checks how the program directory is chosen. chooseProgramDirectory takes the named folder, the
// executable's folder and a base for relative names. A null or empty name falls back to the
// executable's folder, a relative name such as "plant 2" is joined to the base, and every result
// ends in exactly one slash.
struct DirCase {
    const char* named;
    const char* expected;
};

TEST(ProgramDirectory, TakesTheNamedFolderElseTheExecutables) {
    const DirCase cases[] = {
        {nullptr, "/opt/kvr630/"},
        {"", "/opt/kvr630/"},
        {"/home/op/.local/share/kvr630", "/home/op/.local/share/kvr630/"},
        {"/srv/kvr/", "/srv/kvr/"},
        {"/", "/"},
        {"plant 2", "/home/op/plant 2/"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(chooseProgramDirectory(c.named, "/opt/kvr630/", "/home/op"), c.expected)
            << (c.named ? c.named : "(not set)");
}

// The variable is removed again at the end so later tests see the executable's folder; setting it
// never changes executableDirectory.
TEST(ProgramDirectory, FollowsTheEnvironmentAndKeepsTheExecutablesFolder) {
    const std::string executable = executableDirectory();
    ASSERT_EQ(executable.back(), '/');
    ::setenv(ProgramDirVariable, "/srv/kvr", 1);
    EXPECT_EQ(programDirectory(), "/srv/kvr/");
    EXPECT_EQ(executableDirectory(), executable);
    ::unsetenv(ProgramDirVariable);
    EXPECT_EQ(programDirectory(), executable);
}
