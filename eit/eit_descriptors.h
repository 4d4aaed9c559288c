// Event descriptors: the short and extended event descriptors written, a long
// text spread over extended event descriptors, the host's descriptor objects
// built from a descriptor loop, and the extended texts joined for display.
#ifndef EIT_EIT_DESCRIPTORS_H
#define EIT_EIT_DESCRIPTORS_H

#include <cstdint>
#include <list>
#include <string>
#include <utility>
#include <vector>

class Descriptor;

namespace emu::eit {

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

// The texts of the extended event descriptors in the list, for display: per
// language (in order of first appearance) the parts in descriptor_number order,
// parts in the same table joined as bytes before decoding (a character may be
// cut between descriptors); the languages' texts separated by '\n'. A part
// without a selector continues the table of the part before it, as broadcasters
// often give the selector in the first part only.
std::string joinedExtendedText(const std::list<Descriptor*>& descriptors);

}  // namespace emu::eit

#endif
