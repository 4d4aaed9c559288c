// Files velmfeed writes for a person (a channel map, a report picture): written
// whole under a temporary name beside their place, then renamed into it, so
// that a reader never finds half of one and a failure leaves the old one.
#ifndef TOOLS_WHOLE_FILE_H
#define TOOLS_WHOLE_FILE_H

#include <string>

namespace feed {

// The start of every temporary file velmfeed writes beside a file's place (the
// publisher's too): what a run that did not finish leaves, and check lists.
const char kTemporaryPrefix[] = ".velmfeed-";

// Writes all of 'bytes' to 'fd' (again after an interruption) and syncs it to
// disk, with the file readable as the umask allows; false, errno telling why,
// when it cannot.
bool writeAllSynced(int fd, const std::string& bytes);

// 'bytes' as the file at 'path', readable as the umask allows. False with
// "cannot write PATH: REASON" when it cannot; nothing is left behind then.
bool writeWholeFile(const std::string& path, const std::string& bytes, std::string* error);

}  // namespace feed

#endif
