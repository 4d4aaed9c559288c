// Event information tables as broadcast (DVB EIT sections): reading and writing
// whole sections, the event loop entries the EPG cache stores, the host's
// descriptor objects built from them, and the DVB text encodings.
//
// Everything here takes bytes from the network: every length is checked before
// it is read, multi-byte fields are assembled from single bytes, and bad input
// ends in an error text, never in a read past the buffer.
#ifndef EIT_EIT_CODEC_H
#define EIT_EIT_CODEC_H

#include <cstddef>
#include <cstdint>
#include <list>
#include <string>
#include <utility>
#include <vector>

class Descriptor;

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

// Descriptor builders. Texts are taken as stored (character-table selector
// included; see utf8ToText); the language is three bytes (ISO 639-2). Each
// returns empty, with the reason in *error, when its content does not fit.
// Short event descriptor (0x4D).
std::string shortEventDescriptor(const std::string& lang3, const std::string& name, const std::string& text,
                                 std::string* error = nullptr);
// One extended event descriptor (0x4E); number and last are 0 to 15.
std::string extendedEventDescriptor(uint8_t number, uint8_t last, const std::string& lang3,
                                    const std::vector<std::pair<std::string, std::string>>& items,
                                    const std::string& text, std::string* error = nullptr);
// A long text spread over as many extended event descriptors as it needs
// (numbered 0 to last, at most 16), each part repeating the text's selector and
// cut between characters, so that each part decodes alone; in the default table
// a diacritical mark stays with its letter and no part starts below 0x20 (a
// text that cannot be cut so is refused). An empty text gives no descriptor.
std::vector<std::string> extendedEventDescriptors(const std::string& lang3, const std::string& text,
                                                  std::string* error = nullptr);

// Appends the host's objects for a descriptor loop to 'out', in stream order;
// the caller owns them. Tag 0x4D gives a ShortEventDescriptor, 0x4E an
// ExtendedEventDescriptor, any other tag a plain Descriptor; each keeps its
// bytes, header included, in 'raw'. Text fields stay as stored. A field whose
// length runs past its descriptor is cut at the descriptor's end; the walk stops
// at the first descriptor that runs past the loop.
void buildDescriptors(const std::string& loop, std::list<Descriptor*>& out);

// A stored DVB text for display, in UTF-8: the character table named by its
// first byte (none, ISO 8859 parts, UCS-2, GB 2312, UTF-8, ...), DVB control
// codes removed and the line break code turned into '\n'. Undecodable bytes
// become U+FFFD; an unknown table is read as Latin-1.
std::string textToUtf8(const std::string& raw);
// UTF-8 text stored in the given table, selector byte first: 0 (the default
// table, no selector), 0x01 to 0x0B (ISO 8859-5 to -15), 0x11 (UCS-2), 0x12
// (KS X 1001), 0x13 (GB 2312), 0x14 (Big5), 0x15 (UTF-8). A character the table
// lacks becomes '?', a line feed the DVB line break. Empty, with the reason in
// *error, for another table.
std::string utf8ToText(const std::string& utf8, uint8_t table, std::string* error = nullptr);
// The default table decoded with this file's own table instead of the C
// library's converter, which is used where the library lacks ISO 6937. Accented
// letters come out as the letter followed by a combining mark.
std::string iso6937ToUtf8(const std::string& bytes);

// The texts of the extended event descriptors in the list, for display: per
// language (in order of first appearance) the parts in descriptor_number order,
// parts in the same table joined as bytes before decoding (a character may be
// cut between descriptors); the languages' texts separated by '\n'. A part
// without a selector continues the table of the part before it, as broadcasters
// often give the selector in the first part only.
std::string joinedExtendedText(const std::list<Descriptor*>& descriptors);

}  // namespace emu::eit

#endif
