/*
 * Checks UTF-8 byte by byte, turns the first bad offset into a message, and cuts text between
 * characters.
 */
#include "tools/text_checks.h"

#include <cstdint>
#include <cstdio>

namespace feed {

bool validUtf8(const std::string& text, size_t* badAt)
{
    const size_t n = text.size();
    for (size_t i = 0; i < n;) {
        const uint8_t b = static_cast<uint8_t>(text[i]);
        size_t len = 0;
        uint32_t cp = 0, min = 0;
        if (b < 0x80) {
            ++i;
            continue;
        } else if (b >= 0xC2 && b <= 0xDF) {
            len = 2, cp = b & 0x1F, min = 0x80;
        } else if (b >= 0xE0 && b <= 0xEF) {
            len = 3, cp = b & 0x0F, min = 0x800;
        } else if (b >= 0xF0 && b <= 0xF4) {
            len = 4, cp = b & 0x07, min = 0x10000;
        }
        // Lead bytes 0x80 to 0xC1 and 0xF5 to 0xFF leave len at 0 and fail here.
        bool ok = len != 0 && i + len <= n;
        for (size_t k = 1; ok && k < len; ++k) {
            const uint8_t c = static_cast<uint8_t>(text[i + k]);
            ok = (c & 0xC0) == 0x80;
            cp = cp << 6 | (c & 0x3F);
        }
        // min refuses overlong forms (E0 80 80 decodes to 0, below 0x800); F4 90 80 80 gives
        // 0x110000. badAt is the lead byte's offset.
        if (!ok || cp < min || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) {
            if (badAt)
                *badAt = i;
            return false;
        }
        i += len;
    }
    return true;
}

std::string invalidUtf8Text(const std::string& text, size_t badAt)
{
    char hex[8] = "";
    if (badAt < text.size())
        snprintf(hex, sizeof hex, "0x%02X", static_cast<unsigned char>(text[badAt]));
    return "invalid UTF-8 at byte " + std::to_string(badAt + 1) + " of the line (" + hex +
           "); the file must be UTF-8";
}

std::string cutUtf8(const std::string& text, size_t maxBytes)
{
    if (text.size() <= maxBytes)
        return text;
    size_t n = maxBytes;
    // text[n] exists since the size exceeds maxBytes. Backing over continuation bytes stops before
    // a lead byte: C3 A9 cut to 1 byte gives an empty text.
    while (n > 0 && (static_cast<uint8_t>(text[n]) & 0xC0) == 0x80)
        --n;
    return text.substr(0, n);
}

}  // namespace feed
