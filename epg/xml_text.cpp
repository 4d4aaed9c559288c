/*
 * Replaces the five XML special characters with their entity references, copying every other byte
 * unchanged.
 */
#include "epg/xml_text.h"

eString xmlEscape(const eString& text)
{
    eString out;
    out.reserve(text.size());
    for (char c : text) {
        switch (c) {
        case '&': out += "&amp;"; break;
        case '<': out += "&lt;"; break;
        case '>': out += "&gt;"; break;
        case '"': out += "&quot;"; break;
        case '\'': out += "&apos;"; break;
        default: out += c; break;
        }
    }
    return out;
}
