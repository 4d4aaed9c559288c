// printf-style formatting into a std::string, for the feed tool's reports.
#ifndef TOOLS_TEXT_FORMAT_H
#define TOOLS_TEXT_FORMAT_H

#include <cstdarg>
#include <cstdio>
#include <string>

namespace feed {

// The whole formatted text, however long.
inline std::string format(const char* fmt, ...) __attribute__((format(printf, 1, 2)));
inline std::string format(const char* fmt, ...)
{
    char buf[1024];
    va_list ap;
    va_start(ap, fmt);
    const int n = vsnprintf(buf, sizeof buf, fmt, ap);
    va_end(ap);
    if (n < 0)
        return std::string();
    if (static_cast<size_t>(n) < sizeof buf)
        return std::string(buf, static_cast<size_t>(n));
    std::string text(static_cast<size_t>(n) + 1, '\0');
    va_start(ap, fmt);
    vsnprintf(&text[0], text.size(), fmt, ap);
    va_end(ap);
    text.resize(static_cast<size_t>(n));
    return text;
}

}  // namespace feed

#endif
