// The host's string class and its debug output.
#ifndef HOST_ESTRING_H
#define HOST_ESTRING_H

#include <string>

class eString : public std::string {
public:
    eString() {}
    eString(const char* s) : std::string(s ? s : "") {}
    eString(const char* s, size_type n) : std::string(s, n) {}
    eString(const std::string& s) : std::string(s) {}
    eString(size_type n, char c) : std::string(n, c) {}

    // Replaces the contents with the printf-style formatted text; returns *this.
    eString& sprintf(const char* fmt, ...) __attribute__((format(printf, 2, 3)));
};

// One line of debug output, printf-style, without a trailing newline.
void eDebug(const char* fmt, ...) __attribute__((format(printf, 1, 2)));

#endif
