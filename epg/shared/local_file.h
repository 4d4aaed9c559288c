// Files the plug-in writes and reads back. The folders it uses (/tmp, and a cache
// folder that is /tmp by default) may be writable by anyone, so a name there is
// never written through: a new file of our own is made beside it and renamed over
// it, which replaces whatever was planted at the name (a symbolic link included)
// and leaves the old file whole until the new one is complete.
//
// What is trusted depends on where a file comes from. A file the plug-in has just
// written through its own new file is used as it is: on a cache folder on a
// network export with root squashing, or on a FAT card mounted with uid=, it
// shows another owner than the receiver's user, and it is still ours. A file
// found by its name (a cached index read at start, a stored copy, a download left
// from an earlier attempt) is used when it is a regular file, not a link, and
// either belongs to the receiver's user or lies in a folder that no other user
// can write to: there nobody but the folder's owner can have put it.
#ifndef EPG_LOCAL_FILE_H
#define EPG_LOCAL_FILE_H

#include <stdint.h>

#include <string>

#include "host/estring.h"

// True when 'path' names a regular file (not a link to one) that is owned by this
// process's effective user, or that lies in a folder without write permission
// for group and others, owned by this user or by the file's owner.
bool trustedFile(const eString& path);
// trustedFile, and when something else has the name, a log line saying that it
// is not used.
bool usableFile(const eString& path);
// True when something, of any kind, has the name (a dangling link included).
bool nameTaken(const eString& path);
// The size of the file, or -1 when it cannot be read.
int64_t fileSize(const eString& path);
// The file's first 'most' bytes at most, into 'out': a small file of ours read
// whole, or enough of a larger one to see that it is larger. False, with errno
// set, when it cannot be opened or read.
bool readFileStart(const eString& path, size_t most, std::string& out);

// What a new file of ours carries between the name it replaces and the six
// letters or digits mkstemp picks: a mark that no fixed name of ours and no
// name an owner gives a file (a backup "epg.dat.backup", a dated
// "epg.dat.200101") carries, so that only our own cut-off writes match it.
const char kTemporaryMark[] = ".velmtmp.";

// Creates a new empty file of our own beside 'target' ("<target>.velmtmp.XXXXXX",
// mode 0600) and returns its name; an empty name when it cannot be created.
eString newFileBeside(const eString& target);
// Renames 'file' over 'target'; false, with errno set, when that fails.
bool replaceWith(const eString& file, const eString& target);

// Writes 'text' into a new file of ours beside 'path', flushes it to the disk
// and renames it over 'path': a power cut leaves the old file or the new one,
// whole, never a cut one or an empty one. False, with errno set and nothing
// left behind, when any step fails.
bool writeWholeFile(const eString& path, const std::string& text);

// replaceWith, and when that fails (the name is a folder, say) a log line, and
// 'file' is removed: the name is left as it was. True when it was renamed.
bool moveInto(const eString& file, const eString& target);

// What is kept free in a folder a file is written into: /tmp is the receiver's
// memory, and the receiver writes its settings and logs there too. A sixteenth
// of the folder's file system, at most 1 MiB: 1 MiB of a 16 MiB /tmp, 16 KiB of
// a small 256 KiB folder.
const int64_t kRoomReserve = 1024 * 1024;
// How many bytes a file written into 'folder' may take: 'cap', or the room left
// in the folder's file system less the reserve when that is less.
int64_t roomFor(const eString& folder, int64_t cap);

// True when 'name' is 'fixedName' followed by what newFileBeside adds (the
// temporary mark and six letters or digits); "%08x" in 'fixedName' stands for
// any eight hexadecimal digits.
bool isLeftoverOf(const char* name, const char* fixedName);
// Removes the files a write of ours left behind beside 'fixedName' in 'folder'
// ("<fixedName>.velmtmp.XXXXXX": a power cut or a kill between creating and
// renaming), where they are regular files that trustedFile accepts. Returns how
// many went.
int removeLeftovers(const eString& folder, const char* fixedName);

#endif
