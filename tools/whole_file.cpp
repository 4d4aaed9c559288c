/*
 * Writes a file by creating a fresh temporary beside its path, writing and syncing it, closing it,
 * then renaming it over the path. writeAllSynced does the write-and-sync step; writeWholeFile adds
 * creation, rename, cleanup and the error message.
 */
#include "tools/whole_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>

namespace feed {

bool writeAllSynced(int fd, const std::string& bytes)
{
    // The umask can only be read by setting it, so it is set to 0 and restored at once; mkostemp
    // creates the file as 0600, hence the fchmod.
    const mode_t mask = umask(0);
    umask(mask);
    if (fchmod(fd, 0666 & ~mask) != 0)
        return false;
    for (size_t done = 0; done < bytes.size();) {
        const ssize_t n = write(fd, bytes.data() + done, bytes.size() - done);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            return false;
        done += static_cast<size_t>(n);
    }
    return fsync(fd) == 0;
}

bool writeWholeFile(const std::string& path, const std::string& bytes, std::string* error)
{
    const size_t slash = path.rfind('/');
    // "a/b" gives "a", "/b" gives "/", and "b" gives ".".
    const std::string dir = slash == std::string::npos ? "." : slash == 0 ? "/" : path.substr(0, slash);
    std::string temp = dir + "/" + kTemporaryPrefix + "XXXXXX";
    const int fd = mkostemp(&temp[0], O_CLOEXEC);
    if (fd < 0) {
        if (error)
            *error = "cannot write " + path + ": " + strerror(errno);
        return false;
    }
    bool ok = writeAllSynced(fd, bytes);
    // Saved before close, which may change errno.
    int why = errno;
    if (close(fd) != 0 && ok) {
        why = errno;
        ok = false;
    }
    if (ok && rename(temp.c_str(), path.c_str()) != 0) {
        why = errno;
        ok = false;
    }
    if (!ok) {
        // Any failure, including a failed rename, removes the temporary.
        unlink(temp.c_str());
        if (error)
            *error = "cannot write " + path + ": " + strerror(why);
    }
    return ok;
}

}  // namespace feed
