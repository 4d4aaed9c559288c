// The DVB services a transponder announces, read from a capture of it: a few
// seconds of 188-byte transport stream packets as any DVB tool records them.
// The service description tables (SDT actual, table 0x42, and SDT other, 0x46,
// on PID 0x0011) give each service's numbers and, in its service descriptor
// (tag 0x48), its name; libdvbpsi gathers and checks the sections.
#ifndef TOOLS_LISTING_DVB_SERVICES_H
#define TOOLS_LISTING_DVB_SERVICES_H

#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

namespace feed {

struct DvbService {
    int onid = 0, tsid = 0, sid = 0;
    int type = 0;       // service_type of the service descriptor; 0 without one
    // The service descriptor's names in UTF-8 (emu::eit::textToUtf8: the DVB
    // character table decoded, line breaks as '\n'); empty without them.
    std::string name, provider;
    bool actual = false;  // announced by the SDT of the recorded transport stream itself
};

struct ServiceScan {
    // One per ONID/TSID/SID, in that order; a service a later table version
    // describes again takes the later description.
    std::vector<DvbService> services;
    uint64_t packets = 0;     // whole 188-byte packets read
    uint64_t syncLosses = 0;  // times the reading lost the packets' sync byte and looked for it again
    uint64_t sdtTables = 0;   // whole service description tables (all their sections) gathered
    bool capped = false;      // the capture is longer than maxCaptureBytes and was read that far
};

// What is read of a capture: a few seconds of a transponder are a few MB.
constexpr uint64_t maxCaptureBytes = 64ull << 20;

// Reads the capture from 'in' ('name' names it in messages). Bytes that are
// not packets (garbage, a cut-off last packet, a lost sync) are passed over:
// the reading looks for the sync byte 0x47 with another one 188 bytes on.
// False with the reason on a read error, or when the capture holds no whole
// service description table: "no service description table in NAME (N
// packets read)".
bool readCaptureServices(FILE* in, const std::string& name, ServiceScan& out, std::string* error);
// The same for the file at 'path': "cannot read PATH: reason" when it cannot be opened.
bool readCaptureServices(const std::string& path, ServiceScan& out, std::string* error);

// The services of a receiver's service list (/var/tuxbox/config/enigma/services,
// or the --services file velmfeed writes): one service a line, "ONID TSID SID
// NAME", numbers decimal or 0x hexadecimal of 0 to 65535, apart by blanks; the
// name is the rest of the line, UTF-8. Blank lines and lines starting with "#"
// are skipped. Services in the list's order; one listed twice is kept once,
// with its first line's name. False with "cannot read PATH: reason", or
// "PATH: line N: reason: \"LINE\"" for the first line that cannot be read.
bool readServiceList(const std::string& path, std::vector<DvbService>& out, std::string* error);

}  // namespace feed

#endif
