// The status box's text, in the owner's language: one paragraph per URL group
// (its last update and address, what became of its files, what the start-up
// load did, the signed edition it holds, how far its guide reaches, its last
// failure and whether a later attempt resolved it), what runs now, when the
// next update is due, and whether the receiver's wget can do the downloads.
#ifndef EPG_GUIDE_STATUS_TEXT_H
#define EPG_GUIDE_STATUS_TEXT_H

#include <stdint.h>

#include <string>
#include <vector>

#include "epg/status/guide_status.h"

// How many characters of an address or a file name the box shows.
const size_t kShownTextLength = 60;

// 'text' as the box may show it: every control character and every byte that
// is not part of a well-formed UTF-8 character is a '?', and a text longer
// than 'length' characters is cut to its first 'length' - 3 and "...".
std::string displaySafe(const std::string& text, size_t length);
// The last part of an address's path ("http://m/epg/a.dat.bz2?x" gives
// "a.dat.bz2"); the address itself when that part is empty.
std::string fileNameOf(const std::string& address);
// A moment in the receiver's local time: the translated weekday and the time
// of day ("Sat 17:00") within six days of 'now', the date and time otherwise
// ("2027-01-09 17:00").
std::string receiverTime(int64_t when, int64_t now);
// The failure in the owner's words, translated; its times as receiverTime
// shows them from 'now'.
std::string failureText(const GuideFailureRecord& failure, int64_t now);

// The whole text. 'groupIDs' are the configured groups in their order: they
// are numbered from 1 in it, and records of groups no longer configured are
// left out. 'autoDownload' is the check box's state.
std::string guideStatusMessage(const GuideStatusView& status, const std::vector<uint32_t>& groupIDs,
                               bool autoDownload, int64_t now);

#endif
