#include "tests/support/read_only_machine_folders.h"

#include <fcntl.h>
#include <sys/mount.h>

#include <cerrno>
#include <cstring>

#include "velmhost/kept_folders.h"

namespace velmtest {

const std::vector<std::string> kMachineFolders = {"/etc", "/var", "/tmp"};

bool makeMachineFoldersReadOnly(const std::vector<std::string>& writable, std::string* error)
{
    emu::KeptFolders kept;
    if (!kept.open(writable, kMachineFolders, error))
        return false;
    for (const std::string& folder : kMachineFolders) {
        // A mount of our own over the machine's, which may be part of a larger one:
        // made read-only, it leaves every other path as it was.
        if (mount(folder.c_str(), folder.c_str(), nullptr, MS_BIND | MS_REC, nullptr) != 0) {
            *error = "cannot mount " + folder + " over itself: " + strerror(errno);
            return false;
        }
        struct mount_attr attr = {};
        attr.attr_set = MOUNT_ATTR_RDONLY;
        if (mount_setattr(AT_FDCWD, folder.c_str(), AT_RECURSIVE, &attr, sizeof attr) != 0) {
            *error = "cannot make " + folder + " read-only: " + strerror(errno);
            return false;
        }
    }
    // Mounted back from the descriptors opened before: the machine's mounts, which
    // are still writable, not the read-only copies.
    return kept.mountBack(error);
}

}  // namespace velmtest
