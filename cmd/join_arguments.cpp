/*
 * Measures the whole joined line first, then writes it only when it fits, so a line that is too
 * long leaves out untouched.
 */
#include "cmd/join_arguments.h"

#include <cstring>

size_t join_arguments(int argc, char* const* argv, char* out, size_t size)
{
    size_t length = 0;
    for (int i = 1; i < argc; ++i) {
        if (i > 1)
            ++length;
        length += std::strlen(argv[i]);
    }
    if (length >= size)
        return length;

    char* p = out;
    for (int i = 1; i < argc; ++i) {
        if (i > 1) {
            *p++ = ' ';
            // "&" is one byte like "@", so the length counted above still holds; the first
            // argument is copied as it stands.
            if (std::strcmp(argv[i], "@") == 0) {
                *p++ = '&';
                continue;
            }
        }
        const size_t n = std::strlen(argv[i]);
        std::memcpy(p, argv[i], n);
        p += n;
    }
    *p = '\0';
    return length;
}
