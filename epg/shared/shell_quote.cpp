/*
 * Each single quote inside closes the quote, adds an escaped quote and reopens it: it's becomes
 * 'it'\''s'.
 */
#include "epg/shared/shell_quote.h"

eString shellQuote(const eString& text)
{
    eString quoted = "'";
    for (eString::const_iterator it = text.begin(); it != text.end(); ++it) {
        const char c = *it;
        if (c == '\'')
            quoted += "'\\''";
        else
            quoted += c;
    }
    quoted += '\'';
    return quoted;
}
