// "velmfeed check" with several addresses: whether the mirrors of one group
// serve the same edition of the feed.
//
// Each address (an http://, https:// or ftp:// address, a folder or an index
// file, as for the check) has its index fetched within a receiver's bounds and
// read by the plug-in's own reader. An edition is its records: the files'
// names (relative to the index) with their MD5 sums, in any order, so two
// indexes that list the same files are one edition whatever their bytes. Of
// two editions the one whose records reach the later EndTime is the newer.
//
// Report lines, compared with the first address that can be read:
//   "mirrors: all N serve the same edition (ending YYYY-MM-DD HH:MM UTC)"
//   "warning: mirror B lags: its edition ends ..., A's ..."      (an older edition)
//   "warning: mirror B serves another edition than A: ..."       (ends as late or later)
//   "error: mirror B: <why its index cannot be read>"
// and, unless all agree, "mirrors: K of N serve the edition of A (ending ...)".
#ifndef TOOLS_CHECK_MIRROR_COMPARE_H
#define TOOLS_CHECK_MIRROR_COMPARE_H

#include <cstdio>
#include <string>
#include <vector>

namespace feed {

// Writes the lines above to 'out'; 1 when a mirror cannot be read, else 0.
int compareMirrors(const std::vector<std::string>& addresses, FILE* out);
// With the publisher's key ('publicKey', a .pub file's text; empty for none)
// each address's signature is judged as a receiver whose group names the key
// judges it: one whose index such a receiver refuses is an error naming why
//   "error: mirror B: a receiver with the key refuses its index: its signature does not verify: ..."
// and the edition compared with is the first that such a receiver takes.
int compareMirrors(const std::vector<std::string>& addresses, FILE* out, const std::string& publicKey);

}  // namespace feed

#endif
