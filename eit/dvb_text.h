// DVB texts: the character table a stored text names by its first bytes,
// decoding to UTF-8 for display and encoding UTF-8 into a table, and where a
// stored text may be cut into parts that each decode alone.
#ifndef EIT_DVB_TEXT_H
#define EIT_DVB_TEXT_H

#include <cstddef>
#include <cstdint>
#include <string>

namespace emu::eit {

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

// Bytes of the character-table selector at the start of a stored text.
size_t selectorLength(const std::string& raw);
// Where to cut 'left' bytes of text body at b, taking at most 'room' bytes,
// so that no character is split; 'selector' names the table. 0 where no cut
// serves: a default-table run of control codes below 0x20 that fills a part.
size_t cutLength(const uint8_t* b, size_t left, size_t room, const std::string& selector);

}  // namespace emu::eit

#endif
