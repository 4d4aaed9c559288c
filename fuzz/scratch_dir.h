// A private folder for a fuzz target's files: made with mkdtemp under $TMPDIR
// (or /tmp when it is unset) and removed with everything in it when the program
// exits normally.
#ifndef FUZZ_SCRATCH_DIR_H
#define FUZZ_SCRATCH_DIR_H

#include <cstddef>
#include <cstdint>
#include <string>

namespace velmfuzz {

// The folder's path; the first call makes it, later calls return the same one.
// Aborts when it cannot be made.
const std::string& scratchDir();

// Writes the bytes as they are to 'path'; aborts when that fails.
void writeFile(const std::string& path, const uint8_t* data, size_t size);

}  // namespace velmfuzz

#endif
