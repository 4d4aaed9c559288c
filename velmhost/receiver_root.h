// A private receiver root: the program runs in its own user and mount namespace,
// in which /etc is overlaid from DIR/etc (the machine's files show through, what
// is written lands in DIR/etc) and /var and /tmp are DIR/var and DIR/tmp. Plug-ins
// use their fixed paths as on a box while the machine's own files stay untouched.
// This system's own files in the machine's /etc (/etc/VelmEPG.xml) do not show
// through: a root holds the configuration it was given, or none.
#ifndef VELMHOST_RECEIVER_ROOT_H
#define VELMHOST_RECEIVER_ROOT_H

#include <string>
#include <vector>

namespace emu {

// Runs this program again, with the same arguments, inside a new user and mount
// namespace, waits for it and exits with its status. Run by root, the namespace
// maps every user to itself; otherwise it maps this user alone, as root. Returns true at once in the
// program that already runs inside; returns false, with the reason in 'error',
// when the namespace cannot be created (nothing has been started then).
bool enterPrivateNamespace(char** argv, std::string* error);
bool insidePrivateNamespace();

// Mounts DIR as the receiver root (inside the namespace only). DIR and its etc,
// var and tmp folders are created when missing; DIR may lie anywhere but below
// /etc, under /var or /tmp too. The machine's folders in 'keep' (a build tree
// below /tmp or /var, say) stay visible at their own paths inside the root.
// Nothing is left mounted when it fails.
bool mountReceiverRoot(const std::string& dir, const std::vector<std::string>& keep, std::string* error);
// The same, keeping no folder: for a program that has opened what it needs.
inline bool mountReceiverRoot(const std::string& dir, std::string* error) { return mountReceiverRoot(dir, {}, error); }
// Undoes mountReceiverRoot.
bool unmountReceiverRoot(std::string* error);

}  // namespace emu

#endif
