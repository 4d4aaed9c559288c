// Texts packed as publishers pack their listings: gzip, bzip2 and xz, made
// with the libraries in memory.
#ifndef TESTS_SUPPORT_PACKED_TEXT_H
#define TESTS_SUPPORT_PACKED_TEXT_H

#include <string>

namespace velmtest {

std::string gzipped(const std::string& text);
std::string bzip2ed(const std::string& text);
std::string xzed(const std::string& text);
// Text that packs poorly: 'bytes' hexadecimal digits from a fixed generator,
// in lines, so that a packed copy runs over several reads.
std::string noiseText(size_t bytes);

}  // namespace velmtest

#endif
