// Event information sections as broadcast (DVB EIT): table ids, whole sections
// read and written with their CRC, and the event loop entries the EPG cache
// stores, with their start times and durations.
//
// Everything here takes bytes from the network: every length is checked before
// it is read, multi-byte fields are assembled from single bytes, and bad input
// ends in an error text, never in a read past the buffer.
#ifndef EIT_EIT_SECTIONS_H
#define EIT_EIT_SECTIONS_H

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace emu::eit {

// Table ids of event information sections: present/following and schedule,
// actual and other transport stream.
constexpr uint8_t firstTableId = 0x4E;
constexpr uint8_t lastTableId = 0x6F;
// A whole section, header and CRC included.
constexpr size_t maxSectionSize = 4096;
// Table id to last_table_id: the header before the event loop.
constexpr size_t sectionHeaderSize = 14;
constexpr size_t crcSize = 4;
// event_id to descriptors_loop_length.
constexpr size_t eventHeaderSize = 12;

// CRC-32/MPEG-2: polynomial 0x04C11DB7, initial value 0xFFFFFFFF, no reflection,
// no final xor. Over a whole section, its CRC field included, it gives 0.
uint32_t crc32mpeg2(const uint8_t* data, size_t size);

// start_time: 16-bit Modified Julian Date and hh:mm:ss as six BCD digits, UTC.
// Decoding fails on a digit above 9 or a time of day out of range; encoding
// fails before 1858-11-17 and after 2038-04-22, the range of the 16-bit date.
bool decodeStartTime(const uint8_t field[5], int64_t& unixTime);
bool encodeStartTime(int64_t unixTime, uint8_t field[5]);
// duration: hh:mm:ss as six BCD digits, up to 99:59:59.
bool decodeDuration(const uint8_t field[3], int32_t& seconds);
bool encodeDuration(int32_t seconds, uint8_t field[3]);

struct Event {
    uint16_t eventId = 0;
    int64_t startTime = 0;  // seconds since 1970, UTC
    int32_t duration = 0;   // seconds
    uint8_t runningStatus = 0;
    bool freeCAMode = false;
    std::string descriptors;  // the descriptor loop as broadcast
};

struct Section {
    uint8_t tableId = firstTableId;
    uint16_t serviceId = 0;
    uint16_t transportStreamId = 0;
    uint16_t originalNetworkId = 0;
    uint8_t version = 0;
    uint8_t sectionNumber = 0;
    uint8_t lastSectionNumber = 0;
    uint8_t segmentLastSectionNumber = 0;
    uint8_t lastTableId = firstTableId;
    std::vector<Event> events;
};

struct ReadResult {
    std::vector<Section> sections;
    // One text per refused section (or for the end of reading), naming the byte
    // offset in the data where the fault lies.
    std::vector<std::string> errors;
};

// Reads a data file: complete sections one after the other, with stuffing bytes
// 0xFF allowed between them. A section with a bad CRC, a bad section_length, an
// unknown table id or a malformed event is refused whole and reading goes on
// with the next section; a section that runs past the end of the data, or a
// header cut short by it, ends reading.
ReadResult readSections(const uint8_t* data, size_t size);

// The section with its header fields and CRC set. Empty, with the reason in
// *error when error is not null, if the section would exceed 4096 bytes or a
// field is out of range (table id, version, a time, a descriptor loop).
std::string writeSection(const Section& section, std::string* error = nullptr);

// One event loop entry: the 12-byte event header followed by the descriptors,
// as the EPG cache stores an event. Empty, with the reason in *error, if a field
// does not fit.
std::string encodeEventEntry(const Event& event, std::string* error = nullptr);
// The reverse, for one stored entry of exactly 'size' bytes.
bool decodeEventEntry(const uint8_t* data, size_t size, Event& out, std::string* error);

}  // namespace emu::eit

#endif
