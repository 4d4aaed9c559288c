// The receiver's own settings of its command runner, beyond the host interface.
#ifndef EMU_CONSOLE_APP_ACCESS_H
#define EMU_CONSOLE_APP_ACCESS_H

namespace emu {

// Whether a command's end reaches its end signal (on by default). Off, the
// runner behaves as a host's that reported the end before anyone connected: the
// signal never comes, and only a bound of the caller's own ends its wait.
void setCommandEndsReported(bool on);

}  // namespace emu

#endif
