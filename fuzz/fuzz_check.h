// The fuzz targets' assertion: a property that fails prints what was expected
// and aborts, which libFuzzer reports as a crash with the input that caused it.
#ifndef FUZZ_FUZZ_CHECK_H
#define FUZZ_FUZZ_CHECK_H

#include <cstdio>
#include <cstdlib>
#include <string>

namespace velmfuzz {

inline void require(bool holds, const std::string& what)
{
    if (holds)
        return;
    std::fprintf(stderr, "property violated: %s\n", what.c_str());
    std::fflush(stderr);
    std::abort();
}

}  // namespace velmfuzz

#endif
