// Texts written into XML files.
#ifndef EPG_XML_TEXT_H
#define EPG_XML_TEXT_H

#include "host/estring.h"

// The text with the characters XML reserves written as entities, so that the
// file reads back to the same text.
eString xmlEscape(const eString& text);

#endif
