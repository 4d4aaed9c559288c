// Numbers written as text in the configuration and in indexes. The receiver
// reads them into 32-bit values with a 32-bit long; these give the same results
// on every machine, and never the undefined result of atol on overflow.
#ifndef EPG_NUMBER_TEXT_H
#define EPG_NUMBER_TEXT_H

// Like atol: leading white space, an optional sign, decimal digits up to the
// first other character, 0 without digits; clamped to the 32-bit range.
int decimalNumber(const char* text);
// Like strtol with base 0: decimal, 0x hexadecimal or leading-0 octal; clamped.
int anyBaseNumber(const char* text);

#endif
