/*
 * Escapes one character at a time: the five characters XML reserves, and a carriage return as a
 * numeric reference, so that text written into attributes reads back the same.
 */
#include "epg/shared/xml_text.h"

eString xmlEscape(const eString& text)
{
    eString out;
    // Reserves for text without escapes; each escape grows the string further.
    out.reserve(text.size());
    for (eString::const_iterator it = text.begin(); it != text.end(); ++it) {
        const char c = *it;
        switch (c) {
        case '&': out += "&amp;"; break;
        case '<': out += "&lt;"; break;
        case '>': out += "&gt;"; break;
        case '"': out += "&quot;"; break;
        case '\'': out += "&apos;"; break;
        case '\r': out += "&#13;"; break;  // read back as itself, not as a line break
        default: out += c; break;
        }
    }
    return out;
}
