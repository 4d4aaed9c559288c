// A private receiver root: the program runs in its own user and mount namespace,
// in which /etc is overlaid from DIR/etc (the machine's files show through, what
// is written lands in DIR/etc) and /var and /tmp are DIR/var and DIR/tmp. Plug-ins
// use their fixed paths as on a box while the machine's own files stay untouched.
#ifndef EMU_RECEIVER_ROOT_H
#define EMU_RECEIVER_ROOT_H

#include <string>

namespace emu {

// Runs this program again, with the same arguments, inside a new user and mount
// namespace, waits for it and exits with its status. Returns true at once in the
// program that already runs inside; returns false, with the reason in 'error',
// when the namespace cannot be created (nothing has been started then).
bool enterPrivateNamespace(char** argv, std::string* error);
bool insidePrivateNamespace();

// Mounts DIR as the receiver root (inside the namespace only). DIR and its etc,
// var and tmp folders are created when missing.
bool mountReceiverRoot(const std::string& dir, std::string* error);
// Undoes mountReceiverRoot.
bool unmountReceiverRoot(std::string* error);

}  // namespace emu

#endif
