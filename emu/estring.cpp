/*
 * Formats printf-style into the string: a 256-byte stack buffer first, and a second pass into an
 * exact-size heap buffer only for longer text.
 */
#include <cstdarg>
#include <cstdio>
#include <vector>

#include "host/estring.h"

eString& eString::sprintf(const char* fmt, ...)
{
    va_list ap;
    va_start(ap, fmt);
    // The first vsnprintf consumes ap, so the copy feeds the second pass.
    va_list copy;
    va_copy(copy, ap);
    char small[256];
    int n = vsnprintf(small, sizeof small, fmt, ap);
    va_end(ap);
    if (n < 0) {
        clear();
    } else if (static_cast<size_t>(n) < sizeof small) {
        assign(small, static_cast<size_t>(n));
    } else {
        std::vector<char> big(static_cast<size_t>(n) + 1);
        vsnprintf(big.data(), big.size(), fmt, copy);
        assign(big.data(), static_cast<size_t>(n));
    }
    va_end(copy);
    return *this;
}
