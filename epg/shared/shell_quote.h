// Words for shell command lines. Addresses and file names come from downloaded
// indexes, so each is quoted: it reaches the command whole (with "&", "?" or
// blanks) and can never end the quote to run something of its own.
#ifndef EPG_SHELL_QUOTE_H
#define EPG_SHELL_QUOTE_H

#include "host/estring.h"

// The text in single quotes; a single quote inside becomes '\''.
eString shellQuote(const eString& text);

#endif
