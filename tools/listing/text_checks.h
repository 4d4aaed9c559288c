// Checks of UTF-8 texts read from publishers' files (well-formed, converted
// twice, with characters lost), cutting them to a size, windows-1252 to UTF-8,
// and the lines of the files publishers write by hand.
#ifndef TOOLS_LISTING_TEXT_CHECKS_H
#define TOOLS_LISTING_TEXT_CHECKS_H

#include <cstddef>
#include <functional>
#include <string>

namespace feed {

// True when 'text' is well-formed UTF-8 (no overlong forms, surrogates or
// code points above U+10FFFF); otherwise false with the offset of the first
// bad byte in *badAt.
bool validUtf8(const std::string& text, size_t* badAt = nullptr);
// "invalid UTF-8 at byte N (0xE9)": for error messages.
std::string invalidUtf8Text(const std::string& text, size_t badAt);
// A line of a publisher's file as an error message quotes it: in double
// quotes, its bytes that are not UTF-8 and its control characters but tabs as
// "?", cut after 160 bytes with "...".
std::string quotedLine(const std::string& line);
// The lines of a file a publisher writes (a channel map, a categories file)
// one at a time, with "\r\n" read as "\n": 'take' gets each line, well-formed
// UTF-8, with its number, and returns empty, or why the line cannot be read.
// False with "line N: reason: \"LINE\"" for the first line that is not UTF-8
// or that 'take' refuses.
bool readLines(const std::string& text, const std::function<std::string(const std::string& line, int number)>& take,
               std::string* error);
// The longest start of well-formed UTF-8 'text' of at most maxBytes bytes that
// ends between characters.
std::string cutUtf8(const std::string& text, size_t maxBytes);

// Windows-1252 bytes as UTF-8. The five bytes windows-1252 leaves undefined
// (0x81, 0x8D, 0x8F, 0x90, 0x9D) become U+0081, ... as in ISO-8859-1, as
// browsers read them.
std::string windows1252ToUtf8(const std::string& bytes);

// The first place where well-formed UTF-8 'text' looks like UTF-8 that was
// read as Latin-1 or windows-1252 and written out as UTF-8 again: a run of
// characters whose bytes in windows-1252 (else Latin-1) form one UTF-8
// character of two to four bytes ("Ã©" for "é", "â€™" for "’", "ðŸ˜€" for an
// emoji). Empty when there is none, else the run, with the character it
// stood for in *meant. A run of "ß" and one more character is not counted:
// it is German text before a quote ("Spaß“") far more often than a letter of
// N'Ko (U+07C0 to U+07FF) read wrongly.
std::string mojibakeIn(const std::string& text, std::string* meant = nullptr);
// True when 'text' holds U+FFFD, the mark a converter leaves for a character
// it could not read.
bool holdsReplacementCharacter(const std::string& text);

}  // namespace feed

#endif
