// The fuzz targets' assertion: a property that fails prints what was expected
// and aborts, which libFuzzer reports as a crash with the input that caused it.
#ifndef FUZZ_FUZZ_CHECK_H
#define FUZZ_FUZZ_CHECK_H

#include <cstdio>
#include <cstdlib>
#include <string>

namespace velmfuzz {

[[noreturn]] inline void fail(const std::string& what)
{
    std::fprintf(stderr, "property violated: %s\n", what.c_str());
    std::fflush(stderr);
    std::abort();
}

}  // namespace velmfuzz

// Checks a property; the text (a std::string expression) is only built when it
// fails, so that describing the inputs costs nothing on the way.
#define VELM_REQUIRE(holds, what)         \
    do {                                  \
        if (!(holds))                     \
            ::velmfuzz::fail(what);       \
    } while (0)

#endif
