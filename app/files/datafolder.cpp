/*
 * Decides whether a batch may read a file named relative to the data folder. The name is first
 * checked as text for an absolute path or a ".." component, and its path must lie within the
 * folder. When the file itself is a link, realpath follows it and its end must lie within the
 * folder too.
 */
#include "kvr/app/datafolder.h"

#include "kvr/app/texts.h"
#include "kvr/textfile.h"

#include <algorithm>
#include <cstdlib>

namespace kvr::app {

namespace {

// The path with every link followed, empty when it leads to nothing.
std::string finalPath(const std::string& path) {
    char* real = ::realpath(resolvePath(path).c_str(), nullptr);
    if (!real) return {};
    std::string resolved(real);
    std::free(real);
    return resolved;
}

} // namespace

bool nameLeavesFolder(const std::string& name) {
    std::string path = name;
    std::replace(path.begin(), path.end(), '\\', '/');
    if (!path.empty() && path.front() == '/') return true;
    std::size_t pos = 0;
    // The test uses <= so that the last component is checked even when it is empty. Each component
    // between slashes is compared whole: "a..b" passes, while "a/../b" and "..\x" are refused.
    while (pos <= path.size()) {
        std::size_t end = path.find('/', pos);
        if (end == std::string::npos) end = path.size();
        if (path.compare(pos, end - pos, "..") == 0) return true;
        pos = end + 1;
    }
    return false;
}

std::string refusedReadName(const TUIFile& uiFile, const std::string& name) {
    const std::string path = uiFile.batchPath(name);
    const std::string folder = uiFile.batchPath("");
    bool outside = nameLeavesFolder(name) || !liesWithin(path, folder);
    if (!outside && entryKind(path) == EntryKind::Link) {
        // A link that leads nowhere reads as a missing file.
        const std::string end = finalPath(path);
        outside = !end.empty() && !liesWithin(end, folder);
    }
    if (!outside) return {};
    return text("BATCH_NAME_REFUSED") + ": " + name + " (" + text("BATCH_OUTSIDE_DATA") + ")";
}

} // namespace kvr::app
