/*
 * Reads the simulator's own input files and vets the state file's path, turning file problems into
 * messages that name the kind of object found. readSimFile maps each read fault to an exception:
 * WrongFile for a path that is not a regular file or is too large, and runtime_error for one that
 * is missing or unreadable.
 */
#include "kvr/sim/simfile.h"

#include "kvr/textfile.h"

#include <cerrno>
#include <sys/stat.h>

namespace kvr::sim {

namespace {

std::string kindOf(mode_t mode) {
    if (S_ISREG(mode)) return "a regular file";
    if (S_ISDIR(mode)) return "a folder";
    if (S_ISLNK(mode)) return "a symbolic link";
    if (S_ISFIFO(mode)) return "a pipe (FIFO)";
    if (S_ISCHR(mode)) return "a character device";
    if (S_ISBLK(mode)) return "a block device";
    if (S_ISSOCK(mode)) return "a socket";
    return "not a regular file";
}

} // namespace

std::string readSimFile(const std::string& path, const std::string& what) {
    const FileRead read = readFile(path);
    const std::string named = "the " + what + " " + path;
    switch (read.fault) {
    case ReadFault::None: return *read.bytes;
    case ReadFault::NotRegular: {
        struct stat st {};
        const std::string kind =
            ::stat(resolvePath(path).c_str(), &st) == 0 ? kindOf(st.st_mode) : "not a regular file";
        throw WrongFile(named + " is " + kind + ": only a regular file is read");
    }
    case ReadFault::TooLarge:
        // Shifting MaxTextFileSize right by 20 gives the limit in whole MiB.
        throw WrongFile(named + " is larger than " + std::to_string(MaxTextFileSize >> 20) +
                        " MiB: not one of the simulator's files");
    case ReadFault::Missing:
    case ReadFault::Unreadable: break;
    }
    throw std::runtime_error("cannot read " + named + ": " +
                             errorText(read.error ? read.error : ENOENT));
}

std::string stateFileRefusal(const std::string& path) {
    struct stat st {};
    // A path lstat cannot inspect, such as one that does not exist, or a regular file gives an
    // empty refusal; lstat does not follow links, so a symbolic link is itself refused.
    if (::lstat(path.c_str(), &st) != 0 || S_ISREG(st.st_mode)) return {};
    return kindOf(st.st_mode);
}

} // namespace kvr::sim
