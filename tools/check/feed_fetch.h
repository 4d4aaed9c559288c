// "velmfeed check": fetching a feed's index and data files as a receiver does:
// over HTTP, HTTPS or FTP with wget, or from the feed's own folder, within the
// plug-in's bounds; unpacking them; keeping names inside the feed's folder.
#ifndef TOOLS_CHECK_FEED_FETCH_H
#define TOOLS_CHECK_FEED_FETCH_H

#include <cstdint>
#include <string>

namespace feed {

// Unpacks bzip2 (how 1) or gzip (how 2) data as bunzip2 -c or gunzip -c would
// (concatenated streams included); false, with the reason, when the data does not
// unpack or its result reaches 'cap' bytes.
bool unpackData(const std::string& packed, int how, int64_t cap, std::string& out, std::string* error);

// What a receiver makes of an address from an index: empty when it would fetch
// it, otherwise why not.
std::string addressFault(const std::string& address);

// The part of 'relative' (a name below a folder, with '/' between parts) that
// leads outside the folder: empty when it stays inside.
std::string escapesFolder(const std::string& relative);

namespace check {

// A file of the feed's own folder (or another local file), bounded like a
// download: false, with the reason, when it cannot be read or reaches 'cap' bytes.
bool readLocal(const std::string& path, int64_t cap, std::string& data, std::string& why);

}  // namespace check
}  // namespace feed

#endif
