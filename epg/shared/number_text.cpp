/*
 * Both readers go through one strtol call and clamp its long to int, so a 64-bit long gives the
 * same saturated values as a 32-bit one.
 */
#include "epg/shared/number_text.h"

#include <cerrno>
#include <climits>
#include <cstdlib>

namespace {

int clamped(const char* text, int base)
{
    // strtol sets errno on overflow; the caller's errno is put back.
    const int savedErrno = errno;
    const long value = strtol(text, 0, base);
    errno = savedErrno;
    if (value > INT_MAX)
        return INT_MAX;
    if (value < INT_MIN)
        return INT_MIN;
    return static_cast<int>(value);
}

}  // namespace

int decimalNumber(const char* text) { return clamped(text, 10); }
int anyBaseNumber(const char* text) { return clamped(text, 0); }
