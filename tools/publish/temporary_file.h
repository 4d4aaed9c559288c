// A file of a run under a temporary name in the folder it publishes into
// (".velmfeed-..."): what waits on disk for its turn (sorted runs of
// programmes) and a data file being packed before it has its name. Locked
// while it is held, so that no other run takes it for a leftover; removed
// when it goes unless handed on (release), so that no exit of a run leaves it.
// A run killed outright leaves it unlocked, and the next run removes it.
#ifndef TOOLS_PUBLISH_TEMPORARY_FILE_H
#define TOOLS_PUBLISH_TEMPORARY_FILE_H

#include <cstddef>
#include <cstdint>
#include <string>

namespace feed {

class TemporaryFile {
public:
    TemporaryFile() = default;
    ~TemporaryFile();
    TemporaryFile(TemporaryFile&& other) noexcept;
    TemporaryFile& operator=(TemporaryFile&& other) noexcept;
    TemporaryFile(const TemporaryFile&) = delete;
    TemporaryFile& operator=(const TemporaryFile&) = delete;

    // A new empty file in 'dir'; false with "cannot create a file in DIR: REASON".
    bool create(const std::string& dir, std::string* error);
    bool open() const { return fd_ >= 0; }
    const std::string& path() const { return path_; }
    int fd() const { return fd_; }
    // Bytes written so far.
    uint64_t size() const { return size_; }

    // Appends bytes (through a buffer); false with "cannot write PATH: REASON".
    bool append(const char* bytes, size_t n, std::string* error);
    bool append(const std::string& bytes, std::string* error) { return append(bytes.data(), bytes.size(), error); }
    // Writes out what the buffer holds; with 'sync' also to disk, readable as
    // the umask allows.
    bool flush(bool sync, std::string* error);
    // Empties the file: what it held is not wanted any more.
    bool truncate(std::string* error);
    // Up to n bytes from 'offset' into 'out' (after a flush); false on a read
    // error or when the file is shorter than what was written to it.
    bool readAt(uint64_t offset, size_t n, char* out, std::string* error) const;

    // Hands the file on: it is no longer removed or closed when this goes;
    // its path and locked descriptor are the caller's.
    void release();

private:
    void drop();
    std::string path_;
    int fd_ = -1;
    uint64_t size_ = 0;
    std::string buffer_;
};

}  // namespace feed

#endif
