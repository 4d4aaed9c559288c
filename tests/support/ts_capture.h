// Transport stream captures for tests: PSI/SI sections wrapped into 188-byte
// packets on their PIDs, as a DVB tool records a few seconds of a transponder,
// and service description tables made by hand.
#ifndef TESTS_SUPPORT_TS_CAPTURE_H
#define TESTS_SUPPORT_TS_CAPTURE_H

#include <cstdint>
#include <string>
#include <vector>

namespace velmtest {

struct PidSection {
    int pid = 0;
    std::string bytes;  // a whole section, header to CRC
};

// Whole sections back to back, split by their section_length; a cut-off
// last section is left out.
std::vector<std::string> splitSections(const std::string& bytes);

// The sections on the PIDs a broadcaster sends them on: PAT 0x0000, CAT
// 0x0001, each PMT on the PID the PAT gives its programme, NIT 0x0010, SDT
// and BAT 0x0011, EIT 0x0012, TDT and TOT 0x0014.
std::vector<PidSection> onTheirPids(const std::vector<std::string>& sections);

// 188-byte packets carrying the sections in order: each section starts a
// packet (payload_unit_start set, pointer_field 0) and fills as many as it
// needs, the last padded with 0xFF; continuity counters count per PID.
std::string tsPackets(const std::vector<PidSection>& sections);

// A service of a hand-made service description table: a service
// descriptor (0x48, digital television) with the name's bytes as given (a
// DVB text: a character table selector first, or none for the default table).
struct SdtService {
    int sid = 0;
    std::string name;
    std::string provider = "TEST";
};

// A service description section (0x42 actual, 0x46 other) with its CRC.
std::string sdtSection(int tableId, int onid, int tsid, const std::vector<SdtService>& services, int version = 0);
// 'section' with its CRC made right again after a change to its bytes.
std::string withCrc(std::string section);

}  // namespace velmtest

#endif
