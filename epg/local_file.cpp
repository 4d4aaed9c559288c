/*
 * Helpers over lstat, stat, mkstemp, rename and statvfs for the plug-in's local files. The kind
 * and owner tests use lstat, so a symbolic link is judged as itself and never by its target, while
 * fileSize uses stat and follows one. A file is written by taking a fresh name from newFileBeside,
 * filling it, and handing it to moveInto, with roomFor bounding its size.
 */
#include "epg/local_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <vector>

bool trustedFile(const eString& path)
{
    struct stat st;
    return lstat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode) && st.st_uid == geteuid();
}

bool usableFile(const eString& path)
{
    if (trustedFile(path))
        return true;
    if (nameTaken(path))
        eDebug("[VelmEPG] %s is not a regular file of this receiver's user, not used", path.c_str());
    return false;
}

bool nameTaken(const eString& path)
{
    struct stat st;
    return lstat(path.c_str(), &st) == 0;
}

int64_t fileSize(const eString& path)
{
    struct stat st;
    if (stat(path.c_str(), &st) != 0)
        return -1;
    return static_cast<int64_t>(st.st_size);
}

eString newFileBeside(const eString& target)
{
    const eString pattern = target + ".XXXXXX";
    std::vector<char> name(pattern.begin(), pattern.end());
    name.push_back('\0');
    // mkstemp rewrites the six X's of the buffer in place, which is why a writable, terminated
    // copy of the pattern is built first.
    const int fd = mkstemp(&name[0]);
    if (fd < 0)
        return eString();
    close(fd);
    return eString(&name[0]);
}

bool replaceWith(const eString& file, const eString& target)
{
    return rename(file.c_str(), target.c_str()) == 0;
}

void moveInto(const eString& file, const eString& target)
{
    if (replaceWith(file, target))
        return;
    eDebug("[VelmEPG] cannot replace %s, error code: %d", target.c_str(), errno);
    unlink(file.c_str());
}

int64_t roomFor(const eString& folder, int64_t cap)
{
    struct statvfs fs;
    if (statvfs(folder.c_str(), &fs) != 0)
        return cap;
    // Half the blocks left to unprivileged users times the fragment size: 1000 blocks of 4096
    // bytes give 2048000, so a cap of 1000000 is returned unchanged.
    const int64_t half = static_cast<int64_t>(fs.f_bavail) * static_cast<int64_t>(fs.f_frsize) / 2;
    return half < cap ? half : cap;
}
