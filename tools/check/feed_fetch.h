// "velmfeed check": fetching a feed's index and data files as a receiver does:
// over HTTP, HTTPS or FTP with wget, or from the feed's own folder, within the
// plug-in's bounds; unpacking them; keeping names inside the feed's folder.
#ifndef TOOLS_CHECK_FEED_FETCH_H
#define TOOLS_CHECK_FEED_FETCH_H

#include <cstdint>
#include <string>

#include "epg/download/download_command.h"  // CommandTime

class XMLTreeParser;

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

// True for an address wget fetches (http://, https://, ftp://, any case).
bool isRemote(const std::string& address);

// Fetches 'url' with wget into 'data', bounded by 'cap' bytes and by 'time'
// as the plug-in bounds its downloads (no byte for a while, too slow an
// average, a total); false with the reason ("download failed: ERROR 404: Not
// Found.", "nothing arrived for 60 seconds ...") when it does not arrive whole.
// The address is one argument after "--", never an option; no shell sees it.
bool fetchRemote(const std::string& url, int64_t cap, const CommandTime& time, std::string& data, std::string& why);

// The index's tree as a receiver reads it from a file (its encoding from the
// first chunk); null with the reason ("not well-formed XML (line 3: ...)")
// when it is no XML document.
XMLTreeParser* parseAsReceiver(const std::string& bytes, std::string& why);

// For an address that names no file (its path is empty or ends in '/'), as a
// receiver would be given a folder: " (the address names a folder: its index
// would be at ADDRESSindex.xml)", to follow the reason an index fails; empty
// for any other address.
std::string folderHint(const std::string& address);

// A file of the feed's own folder (or another local file), bounded like a
// download: false, with the reason, when it cannot be read or reaches 'cap' bytes.
bool readLocal(const std::string& path, int64_t cap, std::string& data, std::string& why);

}  // namespace check
}  // namespace feed

#endif
