/*
 * Makes one private folder per process with mkdtemp, removed at normal exit, and writes byte
 * buffers to files, aborting on any failure.
 */
#include "fuzz/scratch_dir.h"

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <vector>

namespace velmfuzz {
namespace {

// Stays empty until mkdtemp succeeds, which marks the folder as not yet made.
std::string made;

void removeScratchDir()
{
    std::error_code ec;
    std::filesystem::remove_all(made, ec);
}

}  // namespace

const std::string& scratchDir()
{
    if (!made.empty())
        return made;
    const char* tmp = std::getenv("TMPDIR");
    std::string pattern = std::string(tmp && *tmp ? tmp : "/tmp") + "/velmfuzz_XXXXXX";
    // mkdtemp rewrites the X's in place, so it needs a writable zero-terminated copy.
    std::vector<char> buf(pattern.begin(), pattern.end());
    buf.push_back('\0');
    if (!mkdtemp(buf.data())) {
        std::perror(("cannot create " + pattern).c_str());
        std::abort();
    }
    made = buf.data();
    std::atexit(removeScratchDir);
    return made;
}

void writeFile(const std::string& path, const uint8_t* data, size_t size)
{
    FILE* f = std::fopen(path.c_str(), "wb");
    // With size 0 nothing is written, so an empty input still leaves an empty file.
    if (!f || (size && std::fwrite(data, 1, size, f) != size) || std::fclose(f) != 0) {
        std::perror(("cannot write " + path).c_str());
        std::abort();
    }
}

}  // namespace velmfuzz
