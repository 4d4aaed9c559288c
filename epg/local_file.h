// Files the plug-in writes and reads back. The folders it uses (/tmp, and a cache
// folder that is /tmp by default) may be writable by anyone, so a name there is
// never written through: a new file of our own is made beside it and renamed over
// it, which replaces whatever was planted at the name (a symbolic link included)
// and leaves the old file whole until the new one is complete. A file found there
// is trusted only when it is a regular file of the receiver's own user.
#ifndef EPG_LOCAL_FILE_H
#define EPG_LOCAL_FILE_H

#include <stdint.h>

#include "host/estring.h"

// True when 'path' names a regular file (not a link to one) owned by this
// process's effective user.
bool trustedFile(const eString& path);
// trustedFile, and when something else has the name, a log line saying that it
// is not used.
bool usableFile(const eString& path);
// True when something, of any kind, has the name (a dangling link included).
bool nameTaken(const eString& path);
// The size of the file, or -1 when it cannot be read.
int64_t fileSize(const eString& path);

// Creates a new empty file of our own beside 'target' ("<target>.XXXXXX", mode
// 0600) and returns its name; an empty name when it cannot be created.
eString newFileBeside(const eString& target);
// Renames 'file' over 'target'; false, with errno set, when that fails.
bool replaceWith(const eString& file, const eString& target);

// replaceWith, and when that fails (the name is a folder, say) a log line, and
// 'file' is removed: the name is left as it was.
void moveInto(const eString& file, const eString& target);

// How many bytes a file written into 'folder' may take: 'cap', or half the room
// left in the folder's file system when that is less, so that one file never
// fills the receiver's /tmp (its memory) or its cache disk.
int64_t roomFor(const eString& folder, int64_t cap);

#endif
