// revezed's command line: the arguments after the program name joined into the
// one line that goes to the daemon.
#ifndef CMD_JOIN_ARGUMENTS_H
#define CMD_JOIN_ARGUMENTS_H

#include <cstddef>

// Joins argv[1..argc-1] with single blanks into `out` when the line and its zero
// byte fit into `size` bytes; otherwise `out` is left untouched. A further
// argument that is exactly "@" is written as "&" (a shell-friendly way to write
// the ampersand). Returns the length of the joined line either way.
size_t join_arguments(int argc, char* const* argv, char* out, size_t size);

#endif
