/*
 * Reads named input files whole through a raw descriptor, refusing directories and anything past
 * kInputFileCap. unreadableReason() tells why a path cannot be read, without reading it.
 */
#include "tools/listing/input_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace feed {

std::string unreadableReason(const std::string& path)
{
    // stat() reports a missing path or a blocked directory on the way to it; access() then checks
    // read permission for the real user.
    struct stat st;
    if (stat(path.c_str(), &st) != 0)
        return strerror(errno);
    if (S_ISDIR(st.st_mode))
        return strerror(EISDIR);
    if (access(path.c_str(), R_OK) != 0)
        return strerror(errno);
    return std::string();
}

bool readInputFile(const std::string& path, std::string& out, std::string* error)
{
    const auto fail = [&](const std::string& why) {
        if (error)
            *error = "cannot read " + path + ": " + why;
        return false;
    };
    const int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        return fail(strerror(errno));
    struct stat st;
    // A directory can be opened read-only, so its mode is checked before any read.
    if (fstat(fd, &st) != 0 || S_ISDIR(st.st_mode)) {
        const int why = S_ISDIR(st.st_mode) ? EISDIR : errno;
        close(fd);
        return fail(strerror(why));
    }
    out.clear();
    char buffer[65536];
    for (;;) {
        const ssize_t n = read(fd, buffer, sizeof buffer);
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0) {
            const int why = errno;
            close(fd);
            return fail(strerror(why));
        }
        if (n == 0)
            break;
        // The cap is checked before appending: a file of exactly kInputFileCap bytes is read, and
        // one byte more is refused.
        if (out.size() + static_cast<size_t>(n) > kInputFileCap) {
            close(fd);
            return fail("larger than 256 MiB");
        }
        out.append(buffer, static_cast<size_t>(n));
    }
    close(fd);
    return true;
}

}  // namespace feed
