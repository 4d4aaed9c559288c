// The channel map of an XMLTV listing: which DVB service each XMLTV channel id
// is, and the service's name for the receiver's service list. One line a channel:
//
//   # XMLTV channel id   ONID   TSID   SID    service name
//   one.velmora.example  0x0001 0x0001 0x0001 Velmora One
//
// Numbers are decimal or 0x hexadecimal, 0 to 65535; the name is the rest of the
// line (UTF-8). Blank lines and lines starting with "#" are skipped. A channel id
// may appear once, and so may a service.
#ifndef TOOLS_LISTING_CHANNEL_MAP_H
#define TOOLS_LISTING_CHANNEL_MAP_H

#include <map>
#include <string>
#include <vector>

#include "tools/listing/schedule_file.h"

namespace feed {

struct ChannelMap {
    std::map<std::string, Service> byChannel;
    std::vector<std::string> order;  // channel ids in the file's order
};

// False with "line N: reason: \"LINE\"" for the first line that cannot be read.
bool readChannelMap(const std::string& text, ChannelMap& out, std::string* error);

// A service's ids in the map's notation, as messages and reports give them:
// "0x0002 0x07E3 0x2134".
std::string serviceIds(int onid, int tsid, int sid);
// Reads a service's three ids as a person gives them on a command line:
// decimal or 0x hexadecimal, apart by blanks, '/', ':' or ','. False when
// 'text' is not three such numbers of 0 to 65535.
bool readServiceIds(const std::string& text, int& onid, int& tsid, int& sid);

}  // namespace feed

#endif
