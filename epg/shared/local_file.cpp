/*
 * Carries out the header's rules on files with POSIX calls. A write goes into a mkstemp file
 * beside the target and reaches the target only through rename. A file found by its name must pass
 * trustedFile before it is used. writeWholeFile chains newFileBeside, the write with flush and
 * fsync, and replaceWith. removeLeftovers finds what such a chain leaves behind when it is cut
 * off, matching names through isLeftoverOf. roomFor bounds how much a write may take of a folder's
 * free space.
 */
#include "epg/shared/local_file.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

namespace {

// The folder part of a path, for the folder check in trustedFile: "epg.dat" gives ".", "/epg.dat"
// gives "/", "/tmp/epg.dat" gives "/tmp".
eString folderOf(const eString& path)
{
    const size_t slash = path.rfind('/');
    if (slash == eString::npos)
        return ".";
    return slash == 0 ? eString("/") : path.substr(0, slash);
}

bool isHexDigit(char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F'); }

bool isNameLetter(char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }

}  // namespace

bool isLeftoverOf(const char* name, const char* fixedName)
{
    // Walks 'fixedName' and 'name' together; a shorter 'name' fails on its terminating zero, which
    // matches no character and no hexadecimal digit, so nothing is read past its end. With "%08x",
    // "e%08x" matches "e0a1b2c3d".
    const char* n = name;
    for (const char* f = fixedName; *f;) {
        if (strncmp(f, "%08x", 4) == 0) {
            for (int i = 0; i < 8; ++i, ++n)
                if (!isHexDigit(*n))
                    return false;
            f += 4;
        } else if (*n++ != *f++) {
            return false;
        }
    }
    // Then the temporary mark, six letters or digits and nothing after: "epg.dat.velmtmp.Ab3xYz"
    // matches "epg.dat", "epg.dat.backup" does not.
    if (strncmp(n, kTemporaryMark, sizeof kTemporaryMark - 1) != 0)
        return false;
    n += sizeof kTemporaryMark - 1;
    for (int i = 0; i < 6; ++i, ++n)
        if (!isNameLetter(*n))
            return false;
    return *n == '\0';
}

bool trustedFile(const eString& path)
{
    struct stat st;
    // lstat, not stat, so a symbolic link shows as a link and is refused rather than followed.
    if (lstat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode))
        return false;
    const uid_t self = geteuid();
    if (st.st_uid == self)
        return true;
    // Another owner shows: a file system that maps owners (a squashing export,
    // a card mounted with uid=), or a file someone else put there. Only where
    // nobody else can write is it the first.
    struct stat folder;
    // The folder, unlike the file, is looked up with stat, through any link.
    return stat(folderOf(path).c_str(), &folder) == 0 && S_ISDIR(folder.st_mode) &&
           (folder.st_mode & (S_IWGRP | S_IWOTH)) == 0 && (folder.st_uid == self || folder.st_uid == st.st_uid);
}

bool usableFile(const eString& path)
{
    if (trustedFile(path))
        return true;
    // Only a name that exists gets the log line, so a file that is simply not there yet is refused
    // silently.
    if (nameTaken(path))
        eDebug("[VelmEPG] %s is not a regular file that is ours or lies where only its owner writes, not used",
               path.c_str());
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

bool readFileStart(const eString& path, size_t most, std::string& out)
{
    out.clear();
    FILE* f = fopen(path.c_str(), "rb");
    if (!f)
        return false;
    char buf[4096];
    size_t n;
    // Each fread asks for no more than is still allowed, so 'out' never grows past 'most'; with
    // 'most' 0 nothing is read and the result is true.
    while (out.size() < most && (n = fread(buf, 1, std::min(sizeof buf, most - out.size()), f)) > 0)
        out.append(buf, n);
    const bool read = !ferror(f);
    // fclose may change errno, so the read's errno is saved and put back for the caller.
    const int error = errno;
    fclose(f);
    errno = error;
    return read;
}

eString newFileBeside(const eString& target)
{
    const eString pattern = target + kTemporaryMark + "XXXXXX";
    // mkstemp replaces the six X's in place and needs a writable, zero-terminated buffer, hence
    // the copy; it creates the file exclusively, so a name that is already taken is never opened.
    std::vector<char> name(pattern.begin(), pattern.end());
    name.push_back('\0');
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

bool writeWholeFile(const eString& path, const std::string& text)
{
    const eString written = newFileBeside(path);
    // The file is reopened by name for stdio; an empty name means newFileBeside failed, and errno
    // still tells why.
    FILE* f = written.empty() ? 0 : fopen(written.c_str(), "w");
    if (!f) {
        const int error = errno;
        if (!written.empty())
            unlink(written.c_str());
        errno = error;
        return false;
    }
    // A write error sticks to the stream; the flush and the sync make the disk
    // say whether everything is on it before the name points at it.
    bool complete = fwrite(text.data(), 1, text.size(), f) == text.size() && fflush(f) == 0 && !ferror(f) &&
                    fsync(fileno(f)) == 0;
    int error = errno;
    // The first error's errno is kept: a failing fclose counts only when every step before it
    // succeeded.
    if (fclose(f) != 0 && complete) {
        complete = false;
        error = errno;
    }
    // Only a complete file is renamed, so on any earlier failure the target keeps its old
    // contents.
    if (complete && !replaceWith(written, path)) {
        complete = false;
        error = errno;
    }
    // Each failure removes the new file and then restores the saved errno, since unlink may change
    // it.
    if (!complete) {
        unlink(written.c_str());
        errno = error;
    }
    return complete;
}

bool moveInto(const eString& file, const eString& target)
{
    if (replaceWith(file, target))
        return true;
    eDebug("[VelmEPG] cannot replace %s, error code: %d", target.c_str(), errno);
    // Removing the file leaves nothing for removeLeftovers to find later.
    unlink(file.c_str());
    return false;
}

int64_t roomFor(const eString& folder, int64_t cap)
{
    struct statvfs fs;
    // Without statvfs the cap alone is returned.
    if (statvfs(folder.c_str(), &fs) != 0)
        return cap;
    const int64_t unit = static_cast<int64_t>(fs.f_frsize);
    const int64_t sixteenth = static_cast<int64_t>(fs.f_blocks) * unit / 16;
    // The reserve is the smaller of a sixteenth and kRoomReserve: 4096 blocks of 4096 bytes (16
    // MiB) make a sixteenth of 1 MiB, so with 512 blocks free (2 MiB) the room is 1 MiB. With less
    // free than the reserve, the room comes out negative and is returned as it is.
    const int64_t room = static_cast<int64_t>(fs.f_bavail) * unit - (sixteenth < kRoomReserve ? sixteenth : kRoomReserve);
    return room < cap ? room : cap;
}

int removeLeftovers(const eString& folder, const char* fixedName)
{
    DIR* dir = opendir(folder.c_str());
    if (!dir)
        return 0;
    std::vector<eString> found;
    // Names are collected and the folder is closed before any unlink, so removing entries cannot
    // disturb readdir.
    while (dirent* entry = readdir(dir))
        if (isLeftoverOf(entry->d_name, fixedName))
            found.push_back(folder + "/" + entry->d_name);
    closedir(dir);
    int removed = 0;
    for (size_t i = 0; i < found.size(); ++i)
        if (trustedFile(found[i]) && unlink(found[i].c_str()) == 0) {
            eDebug("[VelmEPG] removed %s, left over from an interrupted write", found[i].c_str());
            ++removed;
        }
    return removed;
}
