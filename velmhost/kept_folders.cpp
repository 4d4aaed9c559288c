/*
 * Keeps chosen folders reachable after other mounts cover the places where they sit. open()
 * resolves the paths and keeps each one that lies under a covered path and inside no folder
 * already kept. It holds an O_PATH descriptor to each kept folder. mountBack() later bind-mounts
 * each held folder back at its path, creating the path first. The descriptors are the state shared
 * by these two calls, and both mountBack() and the destructor close all of them.
 */
#include "velmhost/kept_folders.h"

#include <errno.h>
#include <fcntl.h>
#include <stdlib.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>

namespace emu {

// True when path is folder itself or lies under it, comparing whole components: /a/b/c is within
// /a/b, but /a/bc is not. Every path is within /.
bool pathWithin(const std::string& path, const std::string& folder)
{
    if (folder == "/")
        return true;
    return path.compare(0, folder.size(), folder) == 0 && (path.size() == folder.size() || path[folder.size()] == '/');
}

namespace {

std::string reason(const std::string& what) { return what + ": " + strerror(errno); }

bool makePath(const std::string& path, std::string* error)
{
    // Starting at index 1 skips the leading slash. Each prefix ending before a slash is created,
    // then the whole path, and ones that already exist are ignored. Example: /a/b/c tries /a, then
    // /a/b, then /a/b/c.
    for (size_t at = 1; at != std::string::npos;) {
        at = path.find('/', at + 1);
        const std::string part = path.substr(0, at);
        if (mkdir(part.c_str(), 0755) != 0 && errno != EEXIST) {
            *error = reason("cannot create " + part);
            return false;
        }
    }
    return true;
}

}  // namespace

KeptFolders::~KeptFolders() { closeAll(); }

void KeptFolders::closeAll()
{
    for (const Folder& f : folders_)
        close(f.fd);
    folders_.clear();
}

bool KeptFolders::open(const std::vector<std::string>& paths, const std::vector<std::string>& covered,
                       std::string* error)
{
    std::vector<std::string> real;
    for (const std::string& p : paths) {
        // realpath resolves links and "..", so the containment checks below compare canonical
        // paths. Any unresolvable path fails the whole call before anything is opened.
        char* r = realpath(p.c_str(), nullptr);
        if (!r) {
            *error = reason("cannot resolve " + p);
            return false;
        }
        real.emplace_back(r);
        free(r);
    }
    // Outer folders first, so that the ones inside them can be left out.
    std::sort(real.begin(), real.end(), [](const std::string& a, const std::string& b) { return a.size() < b.size(); });
    // Sorting by length is enough: a folder is shorter than any path inside it, so it is chosen
    // before them.
    std::vector<std::string> chosen;
    for (const std::string& p : real) {
        bool below = false;
        for (const std::string& c : covered) {
            // A covered path at or inside a folder that is to be kept makes the whole call fail.
            if (pathWithin(c, p)) {
                *error = "cannot keep " + p + " visible: " + c + " is mounted over";
                return false;
            }
            below = below || pathWithin(p, c);
        }
        const bool inside = std::any_of(chosen.begin(), chosen.end(), [&](const std::string& k) { return pathWithin(p, k); });
        // Example: with /mnt covered and paths /mnt/x and /mnt/x/y, only /mnt/x is kept. /home
        // lies under no covered path, so it is dropped.
        if (below && !inside)
            chosen.push_back(p);
    }
    for (const std::string& p : chosen) {
        // O_PATH gives a handle to the folder itself without reading it, so the handle still
        // refers to this folder after another mount covers its path. O_CLOEXEC keeps the handle
        // out of programs that are started later.
        int fd = ::open(p.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC);
        if (fd < 0) {
            *error = reason("cannot open " + p);
            // Descriptors opened so far are closed, so a failed call leaves none held.
            closeAll();
            return false;
        }
        folders_.push_back({p, fd});
    }
    return true;
}

bool KeptFolders::mountBack(std::string* error)
{
    bool ok = true;
    for (const Folder& f : folders_) {
        // Stops at the first failure; the folders after it are not mounted.
        if (!ok)
            break;
        // This name refers to the held folder itself, so the bind mount takes that folder rather
        // than whatever now sits at its path.
        const std::string source = "/proc/self/fd/" + std::to_string(f.fd);
        if (!makePath(f.path, error))
            ok = false;
        else if (mount(source.c_str(), f.path.c_str(), nullptr, MS_BIND | MS_REC, nullptr) != 0) {
            *error = reason("cannot mount " + f.path + " back at its place");
            ok = false;
        }
    }
    // Descriptors are closed whether or not mounting succeeded, so a second call mounts nothing.
    closeAll();
    return ok;
}

}  // namespace emu
