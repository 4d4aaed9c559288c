// A run asked to stop (Ctrl-C, a kill from cron's timeout, a closed terminal)
// stops as on an error: the loops that read, sort, build and publish look at
// a flag the signal sets and give up at their next step, so that everything
// the run made (its temporary files, a half-published edition) is taken back
// on the way out, as on any failure.
#ifndef TOOLS_INTERRUPTION_H
#define TOOLS_INTERRUPTION_H

#include <string>

namespace feed {

// SIGINT, SIGTERM and SIGHUP from now on set the flag (blocked or not before),
// and a read or wait they fall into ends (EINTR) instead of going on. Called
// before any thread is started.
void catchInterruptions();
// The signal that asked the run to stop, or 0.
int interruption();
// True when the run was asked to stop, with "interrupted by SIGNAME" in *error.
bool interrupted(std::string* error);
// Waits until 'fd' has bytes (or its end) to read, a tenth of a second at a
// time, so that a run asked to stop while it waits for a pipe that stays
// silent stops: false (errno EINTR) when it is asked first.
bool waitReadable(int fd);

}  // namespace feed

#endif
