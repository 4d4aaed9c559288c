// Checks of UTF-8 texts read from publishers' files, and cutting them to a size.
#ifndef TOOLS_TEXT_CHECKS_H
#define TOOLS_TEXT_CHECKS_H

#include <cstddef>
#include <string>

namespace feed {

// True when 'text' is well-formed UTF-8 (no overlong forms, surrogates or
// code points above U+10FFFF); otherwise false with the offset of the first
// bad byte in *badAt.
bool validUtf8(const std::string& text, size_t* badAt = nullptr);
// "invalid UTF-8 at byte N (0xE9)": for error messages.
std::string invalidUtf8Text(const std::string& text, size_t badAt);
// The longest start of well-formed UTF-8 'text' of at most maxBytes bytes that
// ends between characters.
std::string cutUtf8(const std::string& text, size_t maxBytes);

}  // namespace feed

#endif
