// UTF-8 read and written a code point at a time, and Latin letters without
// their case and accents: what names and categories are compared by.
#ifndef TOOLS_LISTING_UTF8_LETTERS_H
#define TOOLS_LISTING_UTF8_LETTERS_H

#include <cstdint>
#include <string>

namespace feed {

// The next code point of 'text' at 'i' (advancing i); a malformed byte gives
// U+FFFD and advances by one byte.
uint32_t nextCodePoint(const std::string& text, size_t& i);
void appendUtf8(std::string& out, uint32_t cp);

// A letter of U+00C0 to U+017F (Latin-1 and Latin Extended-A) in lower case
// without its accent: "e" for "É", "l" for "Ł", "ss" for "ß", "oe" for "Œ";
// "" for the two signs among them (× and ÷); null for any other code point.
const char* bareLatinLetter(uint32_t cp);

// U+0300 to U+036F: the accent of the letter before, written apart from it.
inline bool isCombiningMark(uint32_t cp) { return cp >= 0x300 && cp <= 0x36F; }

}  // namespace feed

#endif
