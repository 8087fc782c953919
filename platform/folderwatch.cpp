#include "kvr/folderwatch.h"

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <sys/inotify.h>
#include <unistd.h>

namespace kvr {

namespace {

// What makes a device appear or go, or become usable: entries made, removed
// or renamed (udev makes its links by renaming), owner and rights set.
constexpr std::uint32_t Changes =
    IN_CREATE | IN_DELETE | IN_MOVED_FROM | IN_MOVED_TO | IN_ATTRIB | IN_ONLYDIR;

} // namespace

FolderWatch::FolderWatch() : fd_(::inotify_init1(IN_NONBLOCK | IN_CLOEXEC)) {}

FolderWatch::~FolderWatch() {
    if (fd_ >= 0) ::close(fd_);
}

bool FolderWatch::watch(const std::string& folder) {
    if (std::find(held_.begin(), held_.end(), folder) != held_.end()) return true;
    if (fd_ < 0 || folder.empty() || ::inotify_add_watch(fd_, folder.c_str(), Changes) < 0)
        return false;
    held_.push_back(folder);
    return true;
}

bool FolderWatch::takeChanges() {
    if (fd_ < 0) return false;
    held_.clear();
    bool any = false;
    alignas(inotify_event) char events[4096];
    for (;;) {
        const ssize_t n = ::read(fd_, events, sizeof events);
        if (n > 0) {
            any = true;
            continue;
        }
        if (n < 0 && errno == EINTR) continue;
        return any;
    }
}

} // namespace kvr
