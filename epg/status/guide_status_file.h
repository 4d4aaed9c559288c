// The owner's status kept across a restart: a small text file in the cache
// folder, written whole through a new file of our own, synced and renamed
// into place, read back at start. A file that is not ours, too large or
// damaged is ignored with a log line, and the status starts empty.
//
//   VelmEPG status 3
//   group GROUPID LASTUPDATE LOADED ALREADY STORED FAILED KIND SECONDS AT WHEN CURRENT
//   address TEXT
//   subject TEXT
//   end GROUPS
//
// one such record of three lines per group, then the number of groups (a file
// cut short, or a record lost, does not read as a status); GROUPID in 8
// hexadecimal digits, the rest in decimal (times in seconds since 1970, UTC,
// up to 2^40; counts up to 2^31 - 1; CURRENT 1 while the last failure is the
// latest attempt's, else 0); TEXT with every byte below 0x21, 0x7f and '%'
// written as %XX.
//
// The earlier forms are read too: "VelmEPG status 1", whose group lines carry
// GUIDEUNTIL after FAILED and no WHEN or CURRENT, and "VelmEPG status 2", the
// same with a keyed group's publication time last. What the file never keeps:
// how far the guide reaches (the EPG cache holds nothing of ours after a
// restart), the start-up load and the signed edition.
#ifndef EPG_GUIDE_STATUS_FILE_H
#define EPG_GUIDE_STATUS_FILE_H

#include <string>
#include <vector>

#include "epg/status/guide_status.h"
#include "host/estring.h"

// Its name in the cache folder.
const char kGuideStatusFileName[] = "VelmEPG.status";
// Its first line, naming the form the writer writes.
const char kGuideStatusHeader[] = "VelmEPG status 3";
// What it may hold: far more than any receiver's groups need.
const size_t kGuideStatusMaxGroups = 64;
const size_t kGuideStatusMaxText = 512;  // bytes of an address or a subject
// The longest record the writer makes: the group line with every number at its
// widest (three times of 13 digits, five counts of 10, a kind of 2, the flag),
// and two texts of kGuideStatusMaxText bytes that all need escaping.
const size_t kGuideStatusMaxRecord = (sizeof "group 01234567" - 1) + 3 * (1 + 13) + 5 * (1 + 10) + (1 + 2) +
                                     (1 + 1) + 1 + (sizeof "address " - 1) + 3 * kGuideStatusMaxText + 1 +
                                     (sizeof "subject " - 1) + 3 * kGuideStatusMaxText + 1;
// The largest file the writer makes (the header line, the records, and the
// end line with a count of up to 10 digits), and so the largest the reader takes.
const size_t kGuideStatusMaxBytes =
    sizeof kGuideStatusHeader + kGuideStatusMaxGroups * kGuideStatusMaxRecord + (sizeof "end 4294967295\n" - 1);

// The file's text for 'groups' (the first kGuideStatusMaxGroups, texts cut to
// kGuideStatusMaxText bytes, numbers held within what the reader takes).
std::string guideStatusFileText(const std::vector<GuideGroupStatus>& groups);
// Reads 'text' into 'groups'; false when it is not a status file of a form
// this reader knows or is damaged in any way (then 'groups' is left empty).
bool readGuideStatusFileText(const std::string& text, std::vector<GuideGroupStatus>& groups);

// Writes the file into 'folder'; false, with a log line, when it cannot.
bool saveGuideStatus(const eString& folder, const std::vector<GuideGroupStatus>& groups);
// Reads it from 'folder': no file is an empty status; a file that is not
// trusted, not ours, too large or damaged is logged and ignored.
std::vector<GuideGroupStatus> loadGuideStatus(const eString& folder);

#endif
