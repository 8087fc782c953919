#pragma once

#include <string>
#include <vector>

namespace kvr {

// Tells that something changed in a few folders: an entry made, removed,
// renamed or given new owner or rights. A waiting thread polls fd() beside
// its other descriptors and, once it is readable, calls takeChanges().
//
// Built on Linux inotify: the kernel queues the folders' events, so a change
// that comes while nobody waits is kept for the next wait, and waiting costs
// nothing. Changes inside sub-folders, to a device's lock or to what a link
// points at outside the watched folders are not seen.
//
// Threads: one thread uses a watch at a time.
class FolderWatch {
  public:
    FolderWatch();
    ~FolderWatch();
    FolderWatch(const FolderWatch&) = delete;
    FolderWatch& operator=(const FolderWatch&) = delete;

    // Watches the folder from now on; answers false when it does not exist
    // (yet) or cannot be watched. Watching a folder again changes nothing and
    // costs no system call, until changes are taken: one of the folders may
    // then have been removed and made anew, so each is watched afresh.
    bool watch(const std::string& folder);
    // The descriptor that turns readable on a change; -1 when the kernel
    // gave none (then nothing is ever told).
    int fd() const { return fd_; }
    // Takes the changes told so far; true when there was any.
    bool takeChanges();

  private:
    int fd_;
    std::vector<std::string> held_; // watched since the last changes taken
};

} // namespace kvr
