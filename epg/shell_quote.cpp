/*
 * The same single-quote wrapping as the shared shellQuote, walked with a range-based for.
 */
#include "epg/shell_quote.h"

eString shellQuote(const eString& text)
{
    eString quoted = "'";
    for (char c : text) {
        if (c == '\'')
            quoted += "'\\''";
        else
            quoted += c;
    }
    quoted += '\'';
    return quoted;
}
