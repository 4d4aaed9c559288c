// A wrong command line, as GNU programs report it: one line naming what is
// wrong (none when 'what' is empty: getopt has said it), then a hint to
// --help, on standard error; exit status 2.
#ifndef TOOLS_USAGE_ERROR_H
#define TOOLS_USAGE_ERROR_H

#include <cstdio>
#include <string>

namespace feed {

// 'program' as the user typed it ("velmfeed", "velmfeed check").
inline int usageError(const char* program, const std::string& what)
{
    if (!what.empty())
        fprintf(stderr, "%s: %s\n", program, what.c_str());
    fprintf(stderr, "Try '%s --help' for more information.\n", program);
    return 2;
}

}  // namespace feed

#endif
