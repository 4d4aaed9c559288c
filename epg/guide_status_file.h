// The owner's status kept across a restart: a small text file in the cache
// folder, written whole through a new file of our own and renamed into place,
// read back at start. A file that is not ours, too large or damaged is ignored
// with a log line, and the status starts empty.
//
//   VelmEPG status 1
//   group GROUPID LASTUPDATE LOADED ALREADY STORED FAILED GUIDEUNTIL KIND SECONDS AT PUBLISHED
//   address TEXT
//   subject TEXT
//   end GROUPS
//
// one such record of three lines per group, then the number of groups (a file
// cut short, or a record lost, does not read as a status); GROUPID in 8 hexadecimal digits,
// the rest in decimal (times in seconds since 1970, UTC); TEXT with every byte
// below 0x21, 0x7f and '%' written as %XX.
#ifndef EPG_GUIDE_STATUS_FILE_H
#define EPG_GUIDE_STATUS_FILE_H

#include <string>
#include <vector>

#include "epg/guide_status.h"
#include "host/estring.h"

// Its name in the cache folder.
const char kGuideStatusFileName[] = "VelmEPG.status";
// What it may hold: far more than any receiver's groups need.
const size_t kGuideStatusMaxGroups = 64;
const size_t kGuideStatusMaxText = 512;  // bytes of an address or a subject
const size_t kGuideStatusMaxBytes = 96 * 1024;

// The file's text for 'groups' (the first kGuideStatusMaxGroups, texts cut to
// kGuideStatusMaxText bytes).
std::string guideStatusFileText(const std::vector<GuideGroupStatus>& groups);
// Reads 'text' into 'groups'; false when it is not a status file of this form
// or is damaged in any way (then 'groups' is left empty).
bool readGuideStatusFileText(const std::string& text, std::vector<GuideGroupStatus>& groups);

// Writes the file into 'folder'; false, with a log line, when it cannot.
bool saveGuideStatus(const eString& folder, const std::vector<GuideGroupStatus>& groups);
// Reads it from 'folder': no file is an empty status; a file that is not
// trusted, not ours, too large or damaged is logged and ignored.
std::vector<GuideGroupStatus> loadGuideStatus(const eString& folder);

#endif
