// Folders of the machine that stay where they are when a folder above them is
// mounted over: a build tree below /tmp or /var, say, whose programs and files
// must keep their paths inside a receiver root. Each is opened before the mounts
// and mounted back at its own path once they are in place.
#ifndef VELMHOST_KEPT_FOLDERS_H
#define VELMHOST_KEPT_FOLDERS_H

#include <string>
#include <vector>

namespace emu {

class KeptFolders {
public:
    KeptFolders() = default;
    ~KeptFolders();
    KeptFolders(const KeptFolders&) = delete;
    KeptFolders& operator=(const KeptFolders&) = delete;

    // Opens those of 'paths' that lie below one of 'covered' (the folders about
    // to be mounted over); the others stay visible anyway. A folder inside
    // another kept one comes along with it. Fails for a path that does not exist
    // and for one that is, or holds, a covered folder.
    bool open(const std::vector<std::string>& paths, const std::vector<std::string>& covered, std::string* error);
    // Mounts each opened folder back at its path, creating the folders on the way
    // where they are missing, and closes it.
    bool mountBack(std::string* error);

private:
    struct Folder {
        std::string path;
        int fd;
    };
    void closeAll();
    std::vector<Folder> folders_;
};

// True when 'path' is 'folder' or lies below it (both absolute, without "." or "..").
bool pathWithin(const std::string& path, const std::string& folder);

}  // namespace emu

#endif
