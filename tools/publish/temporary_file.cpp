/*
 * Owns one locked file under a temporary name in a folder, from create until drop or release.
 * create makes it with mkostemp and locks it with flock. append goes through a 64 KiB buffer, but
 * readAt reads the descriptor with pread, so a flush must come between an append and any read of
 * its bytes. A move hands the descriptor, path and buffer over and leaves the source empty.
 */
#include "tools/publish/temporary_file.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>

#include "tools/whole_file.h"

namespace feed {
namespace {

constexpr size_t bufferSize = 1 << 16;

bool fail(std::string* error, const std::string& why)
{
    if (error)
        *error = why;
    return false;
}

}  // namespace

TemporaryFile::~TemporaryFile() { drop(); }

// Members start as an empty file, so the drop in the assignment removes nothing.
TemporaryFile::TemporaryFile(TemporaryFile&& other) noexcept { *this = std::move(other); }

TemporaryFile& TemporaryFile::operator=(TemporaryFile&& other) noexcept
{
    if (this != &other) {
        drop();
        path_ = std::move(other.path_);
        fd_ = other.fd_;
        size_ = other.size_;
        buffer_ = std::move(other.buffer_);
        // Left empty so that its destructor removes nothing.
        other.path_.clear();
        other.fd_ = -1;
        other.size_ = 0;
        other.buffer_.clear();
    }
    return *this;
}

void TemporaryFile::drop()
{
    if (fd_ >= 0) {
        // Removed before it is closed: the lock holds until the name is gone, so no other run
        // finds it unlocked.
        unlink(path_.c_str());
        close(fd_);
    }
    fd_ = -1;
    path_.clear();
    buffer_.clear();
    size_ = 0;
}

bool TemporaryFile::create(const std::string& dir, std::string* error)
{
    drop();
    std::string name = dir + "/" + kTemporaryPrefix + "XXXXXX";
    // mkostemp fills in the six X's and makes the file 0600; O_CLOEXEC keeps it out of programs
    // this one starts.
    const int fd = mkostemp(&name[0], O_CLOEXEC);
    if (fd < 0)
        return fail(error, "cannot create a file in " + dir + ": " + strerror(errno));
    // A lock held elsewhere fails at once instead of waiting, and the new file is removed.
    if (flock(fd, LOCK_EX | LOCK_NB) != 0) {
        const std::string why = strerror(errno);
        unlink(name.c_str());
        close(fd);
        return fail(error, "cannot lock " + name + ": " + why);
    }
    path_ = name;
    fd_ = fd;
    return true;
}

bool TemporaryFile::append(const char* bytes, size_t n, std::string* error)
{
    if (fd_ < 0)
        return fail(error, "cannot write a temporary file that is not open");
    // 60000 bytes buffered plus 10000 exceed 65536: the buffer is written first, then holds the
    // 10000. Flushing before any direct write keeps the bytes in order.
    if (buffer_.size() + n > bufferSize && !flush(false, error))
        return false;
    if (n >= bufferSize) {
        for (size_t done = 0; done < n;) {
            const ssize_t w = write(fd_, bytes + done, n - done);
            if (w < 0 && errno == EINTR)
                continue;
            if (w <= 0)
                return fail(error, "cannot write " + path_ + ": " + strerror(w < 0 ? errno : ENOSPC));
            done += static_cast<size_t>(w);
        }
    } else {
        if (buffer_.capacity() < bufferSize)
            buffer_.reserve(bufferSize);
        buffer_.append(bytes, n);
    }
    // Counts buffered bytes too, so size() can run ahead of the disk until a flush.
    size_ += n;
    return true;
}

bool TemporaryFile::flush(bool sync, std::string* error)
{
    if (fd_ < 0)
        return fail(error, "cannot write a temporary file that is not open");
    for (size_t done = 0; done < buffer_.size();) {
        const ssize_t w = write(fd_, buffer_.data() + done, buffer_.size() - done);
        if (w < 0 && errno == EINTR)
            continue;
        if (w <= 0)
            return fail(error, "cannot write " + path_ + ": " + strerror(w < 0 ? errno : ENOSPC));
        done += static_cast<size_t>(w);
    }
    buffer_.clear();
    if (sync) {
        // Readable as the umask allows, as any file velmfeed publishes.
        const mode_t mask = umask(0);
        umask(mask);
        if (fchmod(fd_, 0666 & ~mask) != 0 || fsync(fd_) != 0)
            return fail(error, "cannot write " + path_ + ": " + strerror(errno));
    }
    return true;
}

bool TemporaryFile::truncate(std::string* error)
{
    buffer_.clear();
    // The offset goes back to 0 as well, or the next write would leave a hole of the old length.
    if (fd_ < 0 || ftruncate(fd_, 0) != 0 || lseek(fd_, 0, SEEK_SET) != 0)
        return fail(error, "cannot empty " + path_ + ": " + strerror(fd_ < 0 ? EBADF : errno));
    size_ = 0;
    return true;
}

bool TemporaryFile::readAt(uint64_t offset, size_t n, char* out, std::string* error) const
{
    for (size_t done = 0; done < n;) {
        const ssize_t r = pread(fd_, out + done, n - done, static_cast<off_t>(offset + done));
        if (r < 0 && errno == EINTR)
            continue;
        if (r < 0)
            return fail(error, "cannot read " + path_ + ": " + strerror(errno));
        if (r == 0)
            return fail(error, "cannot read " + path_ + ": it is shorter than what was written to it");
        done += static_cast<size_t>(r);
    }
    return true;
}

void TemporaryFile::release()
{
    // Nothing is unlinked or closed: the lock stays with the caller's descriptor.
    fd_ = -1;
    path_.clear();
    buffer_.clear();
    size_ = 0;
}

}  // namespace feed
